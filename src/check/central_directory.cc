#include "check/central_directory.h"

#include <algorithm>

namespace dabrin {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kRecordSignature = 0x02014b50;
constexpr std::uint16_t kExtendedTimestamp = 0x5455;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kRecordSize = 46;
// The end record and the longest comment it can have.
constexpr std::size_t kEndSearch = kEndSize + 0xFFFF;

std::uint64_t Little(const std::string& bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// Where the central directory is and how many records it holds.
struct DirectoryPlace {
  std::uint64_t members = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// The ZIP64 end record's fields, found by its locator just before the end
// record at `end`.
std::optional<DirectoryPlace> Zip64Place(const ArchiveBytes& read, std::uint64_t end) {
  std::string locator;
  if (end < kZip64LocatorSize || !read(end - kZip64LocatorSize, kZip64LocatorSize, locator) ||
      locator.size() != kZip64LocatorSize || Little(locator, 0, 4) != kZip64LocatorSignature)
    return std::nullopt;
  std::string record;
  if (!read(Little(locator, 8, 8), kZip64EndSize, record) || record.size() != kZip64EndSize ||
      Little(record, 0, 4) != kZip64EndSignature)
    return std::nullopt;
  return DirectoryPlace{Little(record, 32, 8), Little(record, 40, 8), Little(record, 48, 8)};
}

// The directory an end record at `end` (its bytes in `tail` at `at`) names.
DirectoryPlace PlaceOf(const ArchiveBytes& read, const std::string& tail, std::size_t at,
                       std::uint64_t end) {
  DirectoryPlace place{Little(tail, at + 10, 2), Little(tail, at + 12, 4),
                       Little(tail, at + 16, 4)};
  // Full fields may be true values too (65,535 records) where no ZIP64 end
  // record stands before.
  if (place.members == 0xFFFF || place.size == 0xFFFFFFFF || place.offset == 0xFFFFFFFF) {
    if (const std::optional<DirectoryPlace> zip64 = Zip64Place(read, end)) return *zip64;
  }
  return place;
}

// The extended timestamp's modification time in a record's extra field.
std::optional<std::int64_t> ExtendedTime(const std::string& extra) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const auto id = static_cast<std::uint16_t>(Little(extra, at, 2));
    const std::size_t length = Little(extra, at + 2, 2);
    if (at + 4 + length > extra.size()) break;
    if (id == kExtendedTimestamp && length >= 5 && (extra[at + 4] & 1) != 0)
      return static_cast<std::int32_t>(Little(extra, at + 5, 4));
    at += 4 + length;
  }
  return std::nullopt;
}

std::optional<std::vector<MemberDateFields>> Records(const std::string& directory,
                                                     std::uint64_t members) {
  std::vector<MemberDateFields> fields;
  std::size_t at = 0;
  for (std::uint64_t member = 0; member < members; ++member) {
    if (at + kRecordSize > directory.size() || Little(directory, at, 4) != kRecordSignature)
      return std::nullopt;
    const std::size_t name = Little(directory, at + 28, 2);
    const std::size_t extra = Little(directory, at + 30, 2);
    const std::size_t comment = Little(directory, at + 32, 2);
    const std::size_t next = at + kRecordSize + name + extra + comment;
    if (next > directory.size()) return std::nullopt;
    fields.push_back({static_cast<std::uint16_t>(Little(directory, at + 14, 2)),
                      ExtendedTime(directory.substr(at + kRecordSize + name, extra))});
    at = next;
  }
  return fields;
}

}  // namespace

std::optional<std::vector<MemberDateFields>> ReadMemberDateFields(const ArchiveBytes& read,
                                                                  std::uint64_t size,
                                                                  std::uint64_t members) {
  const std::uint64_t tail_offset = size - std::min<std::uint64_t>(size, kEndSearch);
  std::string tail;
  if (!read(tail_offset, static_cast<std::size_t>(size - tail_offset), tail)) return std::nullopt;
  // The last end record that leads to the directory wins, as a comment may
  // hold the signature too.
  for (std::size_t at = tail.size() < kEndSize ? 0 : tail.size() - kEndSize + 1; at-- > 0;) {
    if (Little(tail, at, 4) != kEndSignature) continue;
    const DirectoryPlace place = PlaceOf(read, tail, at, tail_offset + at);
    if (place.members != members || place.offset > size || place.size > size - place.offset)
      continue;
    std::string directory;
    if (!read(place.offset, static_cast<std::size_t>(place.size), directory)) continue;
    if (auto fields = Records(directory, members)) return fields;
  }
  return std::nullopt;
}

}  // namespace dabrin
