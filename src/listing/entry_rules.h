#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "listing/listing_layout.h"
#include "listing/listing_text.h"

namespace dabrin {

// The tests that tell the lines of a listing apart, shared by the pass and
// by everything else that reads a listing's entries.

// An entry line has ".ZIP" within columns 2-13 (case and place exact). The
// nine places it may begin at are compared all at once on a line that
// reaches column 13, without a branch for each: where a line's "." stands
// differs from line to line, and a library search costs more than the test
// on a listing's short lines.
inline bool IsEntryLine(std::string_view line) {
  constexpr std::string_view kZip = ".ZIP";
  const auto four_bytes_at = [](const char* bytes) {
    std::uint32_t four;
    std::memcpy(&four, bytes, sizeof four);
    return four;
  };
  const std::size_t first = ColumnIndex(kEntryTestFirstColumn);
  const std::size_t last = kEntryTestLastColumn - kZip.size();
  if (line.size() >= kEntryTestLastColumn) {
    const std::uint32_t zip = four_bytes_at(kZip.data());
    bool found = false;
    for (std::size_t at = first; at <= last; ++at)
      found |= four_bytes_at(line.data() + at) == zip;
    return found;
  }
  for (std::size_t at = first; at + kZip.size() <= line.size(); ++at) {
    if (line.substr(at, kZip.size()) == kZip) return true;
  }
  return false;
}

inline bool IsContinuationLine(std::string_view line) {
  return line.size() >= kBarColumn && line[ColumnIndex(kBarColumn)] == '|';
}

// PCBoard marks a file it does not have on line by a word in the date column
// instead of a date.
inline constexpr std::array<std::string_view, 6> kUnavailableMarks = {
    "ARCHIVE", "CD-ROM", "DELETE", "DELETED", "OFF-LINE", "==-==-=="};

// The date column holds a mark in capitals from column 24, followed only by
// blanks up to column 31 or by the line's end.
inline bool HoldsUnavailableMark(std::string_view date_column) {
  const std::string_view text = WithoutTrailingBlanks(date_column);
  // The first character rules out nearly every date column at once.
  if (text.empty() || IsDigit(text.front()) || text.front() == ' ') return false;
  for (std::string_view mark : kUnavailableMarks) {
    if (text == mark) return true;
  }
  return false;
}

}  // namespace dabrin
