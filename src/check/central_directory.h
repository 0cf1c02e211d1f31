#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dabrin {

// A member's last-modified date as its central directory record holds it.
struct MemberDateFields {
  // The DOS date field: day in bits 0-4, month in 5-8, year - 1980 in 9-15;
  // a date with no time zone, as the archiver's clock showed it.
  std::uint16_t dos_date = 0;
  // The extended timestamp's (extra field 0x5455) modification time,
  // seconds since 1970 in UTC, where the record has one.
  std::optional<std::int64_t> extended_time;
};

// Reads `count` bytes of the archive from `offset` into `bytes` (fewer only
// at its end); false when the read fails.
using ArchiveBytes =
    std::function<bool(std::uint64_t offset, std::size_t count, std::string& bytes)>;

// The date fields of the records of the archive's central directory, in
// their order, found from its end record (and the ZIP64 end record where
// the end record's fields are full). Nothing when no end record leads to a
// directory of exactly `members` whole records within the archive's `size`
// bytes.
std::optional<std::vector<MemberDateFields>> ReadMemberDateFields(const ArchiveBytes& read,
                                                                  std::uint64_t size,
                                                                  std::uint64_t members);

}  // namespace dabrin
