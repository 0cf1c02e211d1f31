#include "listing/revision_markers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "calendar/calendar.h"
#include "listing/listing_layout.h"
#include "listing/listing_text.h"

namespace dabrin {
namespace {

constexpr std::string_view kArchiveMarker = "last revision date in archive:";
constexpr std::string_view kFilesNewMarker = "files - new:";
constexpr std::string_view kLastRevisedMarker = "(last revised:";

// An entry text shorter than the name, size and date columns has no date to
// replace.
constexpr std::size_t kEntryLineMinimum = kDateLastColumn;
// A marker that begins before this column would overlap the date column.
constexpr std::size_t kFirstMarkerColumn = kDateLastColumn + 1;

// Where each note's date begins, counted from the marker's first character.
constexpr std::size_t kArchiveDateOffset = 31;
constexpr std::size_t kFilesNewDateOffset = 12;
constexpr std::size_t kLastRevisedDateOffset = 15;

using DateColumn = std::array<char, kDateWidth>;

bool WindowMatches(std::string_view window, std::string_view phrase) {
  for (std::size_t i = phrase.size(); i-- > 0;) {
    if (phrase[i] != '?' && AsciiUpper(window[i]) != AsciiUpper(phrase[i])) return false;
  }
  return true;
}

bool IsDateSeparator(char c) {
  return c == '-' || c == '/' || c == '.';
}

bool DigitsAt(std::string_view text, std::size_t at, std::size_t count) {
  if (text.size() < at + count) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                     text.begin() + static_cast<std::ptrdiff_t>(at + count), IsDigit);
}

// A two-digit year ends the date where the note goes on with a blank or a
// punctuation mark, or ends: "07-16-94." or "(last revised: 07/16/94)".
bool EndsDate(std::string_view note, std::size_t at) {
  if (at >= note.size()) return true;
  const char c = note[at];
  return c == ' ' || (c > ' ' && c < '0') || (c > '9' && c < 'A') || (c > 'Z' && c < 'a') ||
         (c > 'z' && c < 127);
}

// The index of the year's last two digits where a complete date MM?DD?YYYY
// or MM?DD?YY stands at `at` of the note, each "?" a date separator; npos
// where none does.
std::size_t YearDigitsAt(std::string_view note, std::size_t at) {
  if (!DigitsAt(note, at, 2) || !DigitsAt(note, at + 3, 2) || !DigitsAt(note, at + 6, 2) ||
      !IsDateSeparator(note[at + 2]) || !IsDateSeparator(note[at + 5]))
    return std::string_view::npos;
  if (DigitsAt(note, at + 8, 2)) return at + 8;
  return EndsDate(note, at + 8) ? at + 6 : std::string_view::npos;
}

// The note from its marker on, or empty where the marker could not be applied
// without overlapping the date column.
std::string_view NoteAt(std::string_view entry_text, std::size_t position) {
  if (position < kFirstMarkerColumn || position > entry_text.size()) return {};
  return entry_text.substr(position - 1);
}

// "last revision date in archive: MM-DD-YYYY" keeps its separators as written.
std::optional<DateColumn> ArchiveDateColumn(std::string_view note) {
  const std::size_t at = kArchiveDateOffset;
  const std::size_t year = YearDigitsAt(note, at);
  if (year == std::string_view::npos) return std::nullopt;
  return DateColumn{note[at],     note[at + 1], note[at + 2], note[at + 3],
                    note[at + 4], note[at + 5], note[year],   note[year + 1]};
}

// MM?DD?YY written as MM-DD-YY; a four-digit year gives its last two digits.
std::optional<DateColumn> HyphenDateColumn(std::string_view note, std::size_t at) {
  const std::size_t year = YearDigitsAt(note, at);
  if (year == std::string_view::npos) return std::nullopt;
  return DateColumn{note[at],     note[at + 1], '-',        note[at + 3],
                    note[at + 4], '-',          note[year], note[year + 1]};
}

bool IsAcceptedDate(const std::optional<DateColumn>& column) {
  return column && DateToDay(std::string_view(column->data(), column->size())) != InvalidDay;
}

// The position of the last `c` at or before `at`, or npos. memrchr scans a
// word at a time where rfind goes byte by byte.
std::size_t LastOccurrence(std::string_view text, char c, std::size_t at) {
  const void* found = memrchr(text.data(), c, std::min(at + 1, text.size()));
  if (found == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// Where the kept text ends once a file count ("12 files - new:") has gone:
// a word of digits only, preceded by a blank, within the description.
std::size_t WithoutFileCount(std::string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && IsDigit(text[start - 1]))
    --start;
  if (start == end || start < ColumnIndex(kDescriptionColumn) || text[start - 1] != ' ') return end;
  return WithoutTrailingBlanks(text.substr(0, start)).size();
}

// Puts the new date into the date column and drops the note, from its marker
// on, together with the blanks before it.
void MoveDate(std::string& entry_text, std::size_t position, const DateColumn& column,
              bool drop_file_count) {
  std::copy(column.begin(), column.end(),
            entry_text.begin() + static_cast<std::ptrdiff_t>(ColumnIndex(kDateFirstColumn)));
  std::size_t kept =
      WithoutTrailingBlanks(std::string_view(entry_text).substr(0, position - 1)).size();
  if (drop_file_count) kept = WithoutFileCount(entry_text, kept);
  entry_text.resize(kept);
}

bool ApplyHyphenDate(std::string& entry_text, std::size_t position, std::size_t date_offset,
                     bool drop_file_count) {
  std::optional<DateColumn> column = HyphenDateColumn(NoteAt(entry_text, position), date_offset);
  if (!IsAcceptedDate(column)) return false;
  MoveDate(entry_text, position, *column, drop_file_count);
  return true;
}

// The date a note gives, as written: from its first digit after the marker
// and the blanks that follow it, up to the first character that is neither
// a digit nor a date separator, without the separators that end it (a
// sentence's period). Empty where no digit follows.
std::string_view WrittenDate(std::string_view after_marker) {
  const std::size_t first = after_marker.find_first_not_of(' ');
  if (first == std::string_view::npos || !IsDigit(after_marker[first])) return {};
  std::size_t end = first;
  while (end < after_marker.size() &&
         (IsDigit(after_marker[end]) || IsDateSeparator(after_marker[end])))
    ++end;
  while (!IsDigit(after_marker[end - 1]))
    --end;
  return after_marker.substr(first, end - first);
}

}  // namespace

std::size_t FindLastPhrase(long start, std::string_view text, std::string_view phrase) {
  const std::size_t length = phrase.size();
  if (length == 0 || length > text.size()) return 0;
  std::size_t last_begin = text.size() - length;
  if (start != -1) {
    if (start < 1) return 0;
    last_begin = std::min(last_begin, static_cast<std::size_t>(start) - 1);
  }
  // A last character that matches only itself lets the search jump from one
  // of its occurrences to the next.
  const char last = phrase.back();
  const bool jump = last != '?' && !IsLetter(last);
  for (std::size_t begin = last_begin;; --begin) {
    if (jump) {
      std::size_t end = LastOccurrence(text, last, begin + length - 1);
      if (end == std::string_view::npos || end < length - 1) return 0;
      begin = end - (length - 1);
    }
    if (WindowMatches(text.substr(begin, length), phrase)) return begin + 1;
    if (begin == 0) return 0;
  }
}

bool ApplyArchiveDate(std::string& entry_text, std::size_t position) {
  std::optional<DateColumn> column = ArchiveDateColumn(NoteAt(entry_text, position));
  if (!IsAcceptedDate(column)) return false;
  MoveDate(entry_text, position, *column, false);
  return true;
}

bool ApplyFilesNewDate(std::string& entry_text, std::size_t position) {
  return ApplyHyphenDate(entry_text, position, kFilesNewDateOffset, true);
}

bool ApplyLastRevisedDate(std::string& entry_text, std::size_t position) {
  return ApplyHyphenDate(entry_text, position, kLastRevisedDateOffset, false);
}

bool ApplyRevisionMarker(std::string& entry_text, std::size_t entry_line_length,
                         LeftNotes* left_notes) {
  if (entry_line_length < kEntryLineMinimum) return false;
  struct Marker {
    std::string_view phrase;
    std::size_t date_offset;
    bool (*apply)(std::string&, std::size_t);
  };
  static constexpr std::array<Marker, 3> kMarkers = {
      {{kArchiveMarker, kArchiveDateOffset, ApplyArchiveDate},
       {kFilesNewMarker, kFilesNewDateOffset, ApplyFilesNewDate},
       {kLastRevisedMarker, kLastRevisedDateOffset, ApplyLastRevisedDate}}};
  for (const Marker& marker : kMarkers) {
    std::size_t position = FindLastPhrase(-1, entry_text, marker.phrase);
    if (position == 0) continue;
    if (marker.apply(entry_text, position)) return true;
    if (left_notes == nullptr) continue;
    const std::string_view note = std::string_view(entry_text).substr(position - 1);
    const std::string_view date = WrittenDate(note.substr(marker.phrase.size()));
    if (!date.empty() && YearDigitsAt(note, marker.date_offset) == std::string_view::npos)
      left_notes->NoteLeft(date);
  }
  return false;
}

}  // namespace dabrin
