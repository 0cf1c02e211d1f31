#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "listing/listing_layout.h"
#include "listing/listing_text.h"

namespace dabrin {

// The tests that tell the lines of a listing apart, shared by the pass and
// by everything else that reads a listing's entries.

// Whether ".ZIP" begins at one of the nine places of columns 2-13, given
// those twelve characters. Where SSE2 is there (every x86-64 processor), the
// four letters are compared at every place at once, with no branch for each:
// where a line's "." stands differs from line to line.
inline bool HoldsZipInTestColumns(const char* test_columns) {
  constexpr std::size_t kTestWidth = kEntryTestLastColumn - kEntryTestFirstColumn + 1;
  constexpr std::size_t kPlaces = kTestWidth - 3;
#if defined(__SSE2__)
  // Put together in registers: through memory, the wider load after the
  // narrower stores measured slower than the compares one by one.
  std::uint64_t low;
  std::uint32_t high;
  std::memcpy(&low, test_columns, sizeof low);
  std::memcpy(&high, test_columns + sizeof low, sizeof high);
  const __m128i field = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
  const auto places_of = [&field](char c) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(field, _mm_set1_epi8(c))));
  };
  const unsigned starts =
      places_of('.') & places_of('Z') >> 1 & places_of('I') >> 2 & places_of('P') >> 3;
  return (starts & ((1u << kPlaces) - 1)) != 0;
#else
  const auto four_bytes_at = [](const char* bytes) {
    std::uint32_t four;
    std::memcpy(&four, bytes, sizeof four);
    return four;
  };
  const std::uint32_t zip = four_bytes_at(".ZIP");
  bool found = false;
  for (std::size_t at = 0; at < kPlaces; ++at)
    found |= four_bytes_at(test_columns + at) == zip;
  return found;
#endif
}

// An entry line has ".ZIP" within columns 2-13 (case and place exact); a
// library search costs more than the test on a listing's short lines.
inline bool IsEntryLine(std::string_view line) {
  constexpr std::string_view kZip = ".ZIP";
  const std::size_t first = ColumnIndex(kEntryTestFirstColumn);
  if (line.size() >= kEntryTestLastColumn) return HoldsZipInTestColumns(line.data() + first);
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
