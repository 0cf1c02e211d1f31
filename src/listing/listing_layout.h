#pragma once

#include <cstddef>
#include <string_view>

namespace dabrin {

// The columns of a listing's lines, counted from 1 as the listing's format
// counts them. An entry line holds the file name and size in columns 1-23,
// its date in columns 24-31, a blank in column 32 and the description from
// column 33; a continuation line holds a "|" in column 32 and more of the
// description from column 33.

// The file name stands in columns 1-12 of an entry line.
inline constexpr std::size_t kFileNameWidth = 12;

// An entry line has ".ZIP" within these columns.
inline constexpr std::size_t kEntryTestFirstColumn = 2;
inline constexpr std::size_t kEntryTestLastColumn = 13;

inline constexpr std::size_t kDateFirstColumn = 24;
inline constexpr std::size_t kDateLastColumn = 31;
inline constexpr std::size_t kDateWidth = kDateLastColumn - kDateFirstColumn + 1;

// The "|" of a continuation line; a blank on an entry line.
inline constexpr std::size_t kBarColumn = 32;
inline constexpr std::size_t kDescriptionColumn = 33;

// The widest line the writer makes, and the most description text it puts on
// one continuation line.
inline constexpr std::size_t kEntryLineWidth = 78;
inline constexpr std::size_t kContinuationTextWidth = 45;

// 31 blanks and "| ": the start of every continuation line the writer makes.
inline constexpr std::string_view kContinuationPrefix = "                               | ";
static_assert(kContinuationPrefix.size() == kDescriptionColumn);
static_assert(kContinuationPrefix[kBarColumn - 1] == '|');

// The index in a string of a column's character.
constexpr std::size_t ColumnIndex(std::size_t column) {
  return column - 1;
}

// The characters from the column `first` on, as many as there are.
inline std::string_view Columns(std::string_view line, std::size_t first,
                                std::size_t count = std::string_view::npos) {
  if (first > line.size()) return {};
  return line.substr(ColumnIndex(first), count);
}

}  // namespace dabrin
