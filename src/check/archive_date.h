#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"

namespace dabrin {

// The bytes of an archive, read at any offset: the file, through the file
// calls, or memory in tests.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  // The archive's size in bytes. A failure throws.
  virtual std::uint64_t Size() = 0;
  // Reads up to `size` bytes from `offset` on, fewer only at the archive's
  // end. A failure throws; its what() says why in one line.
  virtual std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size) = 0;
};

// Members that boards put into an archive after the fact, whose dates say
// nothing about the archive's contents: always ignored.
inline constexpr std::array<std::string_view, 2> kAddedMembers = {"FILE_ID.DIZ", "DESC.SDI"};

// The most bytes of one archive read to list its members: its central
// directory and the records that locate it. A larger directory (some
// 140,000 members with DOS names, or 65,535 with names of 80 bytes) is
// refused, which bounds the memory (about 50 MB with libzip's own) and the
// time an archive can take.
inline constexpr std::uint64_t kArchiveReadLimit = 8 << 20;

struct ArchiveDateReading {
  // The day of the newest member and its date as MM-DD-YY; InvalidDay and
  // empty when no member counts (an empty archive, only ignored members or
  // folders, or no member with a date from 1980 on).
  DayNumber day = InvalidDay;
  std::string date;
  // Why the archive cannot be read, in one line that does not name it, e.g.
  // "not a ZIP archive", "its central directory gives sizes past the file"
  // or "member 3's name holds the control byte 0x1B";
  // empty when it was read. Set, `day` is InvalidDay.
  std::string error;
};

// The newest last-modified date of the archive's members, from its central
// directory alone: no member's data is read or decompressed. Members are
// compared by the DOS date field each one carries, which names a day
// without a time zone, so that the day is the same on every machine; a
// member without a DOS date counts by its extended timestamp's day in UTC,
// where it has one. A member is ignored when its
// base name (after the last "/" or "\") equals, but for the case of letters
// A-Z, one of kAddedMembers or of `ignored_members`; folders are ignored too.
// The central directory is read in one or two reads: the archive's last
// 64 KB and, when the directory begins before them, the archive from the
// directory's start to its end.
ArchiveDateReading ReadNewestMemberDate(ArchiveSource& archive,
                                        const std::vector<std::string>& ignored_members);

}  // namespace dabrin
