#pragma once

#include <array>
#include <string_view>

#include "listing/listing_layout.h"
#include "listing/listing_text.h"

namespace dabrin {

// The tests that tell the lines of a listing apart, shared by the pass and
// by everything else that reads a listing's entries.

// An entry line has ".ZIP" within columns 2-13 (case and place exact).
inline bool IsEntryLine(std::string_view line) {
  constexpr std::size_t kEntryTestWidth = kEntryTestLastColumn - kEntryTestFirstColumn + 1;
  return Columns(line, kEntryTestFirstColumn, kEntryTestWidth).find(".ZIP") !=
         std::string_view::npos;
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
