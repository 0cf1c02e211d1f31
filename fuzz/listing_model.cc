#include "listing_model.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace dabrin::fuzz {
namespace {

constexpr char kEndOfFileMark = 26;
constexpr std::size_t kDateColumnIndex = 23;  // 0-based, 8 characters
constexpr std::size_t kDateColumnWidth = 8;
constexpr std::size_t kDateColumnEnd = kDateColumnIndex + kDateColumnWidth;
constexpr std::size_t kContinuationTextIndex = 32;  // column 33

// How a revision note writes its date, counted from the marker's first character.
struct NoteForm {
  std::string_view marker;
  std::size_t date_offset;  // the month's first digit
  bool keeps_separators;    // the archive note's date column keeps "/" or "."
  bool drops_file_count;    // "12 files - new:" loses the 12 too
};

constexpr std::array<NoteForm, 3> kNoteForms = {{
    {"last revision date in archive:", 31, true, false},
    {"files - new:", 12, false, true},
    {"(last revised:", 15, false, false},
}};

std::string Trimmed(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ')
    --end;
  return std::string(text.substr(0, end));
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsSeparator(char c) {
  return c == '-' || c == '/' || c == '.';
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool SameLetters(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// The 0-based start of the marker's last occurrence, ignoring letter case.
std::optional<std::size_t> LastOccurrence(std::string_view text, std::string_view marker) {
  if (marker.size() > text.size()) return std::nullopt;
  for (std::size_t at = text.size() - marker.size() + 1; at-- > 0;) {
    if (SameLetters(text.substr(at, marker.size()), marker)) return at;
  }
  return std::nullopt;
}

bool DigitsAt(std::string_view note, std::size_t at, std::size_t count) {
  if (note.size() < at + count) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!IsDigit(note[i])) return false;
  }
  return true;
}

// Where the last two digits of a year starting at `at` stand: a year of four
// digits, or of two that end the date (the note ends, or a blank or an ASCII
// punctuation mark follows).
std::optional<std::size_t> YearDigits(std::string_view note, std::size_t at) {
  if (DigitsAt(note, at, 4)) return at + 2;
  if (!DigitsAt(note, at, 2)) return std::nullopt;
  if (at + 2 == note.size()) return at;
  const auto next = static_cast<unsigned char>(note[at + 2]);
  if (next == ' ' || (next < 128 && std::ispunct(next))) return at;
  return std::nullopt;
}

// The new date column from the note's date, when it stands complete in its place.
std::optional<std::string> NoteDateColumn(std::string_view note, const NoteForm& form) {
  const std::size_t at = form.date_offset;
  if (!DigitsAt(note, at, 2) || !DigitsAt(note, at + 3, 2) || !IsSeparator(note[at + 2]) ||
      !IsSeparator(note[at + 5])) {
    return std::nullopt;
  }
  const std::optional<std::size_t> year = YearDigits(note, at + 6);
  if (!year) return std::nullopt;
  if (form.keeps_separators)
    return std::string(note.substr(at, 6)) + std::string(note.substr(*year, 2));
  return std::string{note[at],     note[at + 1], '-',         note[at + 3],
                     note[at + 4], '-',          note[*year], note[*year + 1]};
}

// The text before the note: trailing blanks go, and a file count before
// "files - new:" (digits only, after a blank, within the description) with them.
std::size_t KeptLength(std::string_view text, std::size_t marker_at, bool drops_file_count) {
  std::size_t end = Trimmed(text.substr(0, marker_at)).size();
  if (!drops_file_count) return end;
  std::size_t start = end;
  while (start > 0 && IsDigit(text[start - 1]))
    --start;
  if (start == end || start < kContinuationTextIndex || text[start - 1] != ' ') return end;
  return Trimmed(text.substr(0, start)).size();
}

std::optional<std::string> Revised(const std::string& text, const NoteForm& form) {
  std::optional<std::size_t> marker_at = LastOccurrence(text, form.marker);
  if (!marker_at || *marker_at < kDateColumnEnd) return std::nullopt;
  std::optional<std::string> column =
      NoteDateColumn(std::string_view(text).substr(*marker_at), form);
  if (!column || DateToDay(*column) == InvalidDay) return std::nullopt;
  std::string revised = text;
  revised.replace(kDateColumnIndex, kDateColumnWidth, *column);
  revised.resize(KeptLength(revised, *marker_at, form.drops_file_count));
  return revised;
}

std::string_view DateColumn(std::string_view line) {
  return line.substr(std::min(line.size(), kDateColumnIndex), kDateColumnWidth);
}

// A word PCBoard puts in the date column of a file that is not on line, in
// capitals, padded with blanks to the column's width (or cut by the line's end).
bool HoldsUnavailableMark(std::string_view date_column) {
  for (std::string_view mark : {"ARCHIVE", "CD-ROM", "DELETE", "DELETED", "OFF-LINE", "==-==-=="}) {
    std::string padded(mark);
    padded.resize(kDateColumnWidth, ' ');
    if (date_column.size() >= mark.size() && padded.starts_with(date_column)) return true;
  }
  return false;
}

// The listing's bytes up to its end-of-file mark, without NUL bytes.
std::string ListingCharacters(std::string_view bytes) {
  std::string characters;
  for (char c : bytes) {
    if (c == kEndOfFileMark) break;
    if (c != '\0') characters += c;
  }
  return characters;
}

// The entry line and the texts of the continuation lines after it.
void JoinEntry(const std::vector<std::string>& lines, ListingUnit& unit) {
  unit.entry_text = Trimmed(lines[unit.first_line]);
  unit.entry_line_length = unit.entry_text.size();
  for (std::size_t next = unit.first_line + 1;
       next < lines.size() && IsContinuationLine(lines[next]); ++next) {
    const std::string text = Trimmed(lines[next].substr(kContinuationTextIndex));
    // The description stands after the date column, beyond a blank in column 32.
    if (unit.entry_text.size() <= kDateColumnEnd && !text.empty()) {
      unit.entry_text.resize(kDateColumnEnd, ' ');
      if (text.front() != ' ') unit.entry_text += ' ';
    }
    unit.entry_text += text;
    ++unit.line_count;
  }
}

}  // namespace

std::vector<std::string> ReadListingLines(std::string_view bytes, bool* line_feeds_only) {
  const std::string characters = ListingCharacters(bytes);
  std::vector<std::string> lines;
  bool line_feeds = false;
  bool cr_lf = false;
  std::size_t next = 0;
  while (next < characters.size()) {
    std::string line;
    while (next < characters.size() &&
           !(characters[next] == '\r' && (line.empty() || line.back() != '\n'))) {
      line += characters[next++];
    }
    line_feeds = line_feeds || line.find('\n') != std::string::npos;
    lines.push_back(line);
    if (next < characters.size()) ++next;
    if (next < characters.size() && characters[next] == '\n') {
      cr_lf = true;
      ++next;
    }
  }
  if (line_feeds_only != nullptr) *line_feeds_only = line_feeds && !cr_lf;
  return lines;
}

bool IsEntryLine(std::string_view line) {
  return line.size() > 1 && line.substr(1, 12).find(".ZIP") != std::string_view::npos;
}

bool IsContinuationLine(std::string_view line) {
  return line.size() >= 32 && line[31] == '|';
}

std::vector<ListingUnit> SplitIntoUnits(const std::vector<std::string>& lines, DayNumber cutoff_day,
                                        std::size_t longest_entry) {
  std::vector<ListingUnit> units;
  for (std::size_t i = 0; i < lines.size(); i += units.back().line_count) {
    ListingUnit unit;
    unit.first_line = i;
    unit.zip_entry = IsEntryLine(lines[i]);
    unit.examined = unit.zip_entry && !HoldsUnavailableMark(DateColumn(lines[i])) &&
                    DateToDay(DateColumn(lines[i])) <= cutoff_day;
    if (unit.examined) {
      JoinEntry(lines, unit);
      std::size_t size = 0;
      for (std::size_t line = i; line < i + unit.line_count; ++line)
        size += lines[line].size() + 2;
      unit.too_long = size > longest_entry;
    }
    units.push_back(unit);
  }
  return units;
}

RevisedEntry ReviseEntry(const std::string& entry_text, std::size_t entry_line_length) {
  if (entry_line_length >= kDateColumnEnd) {
    for (const NoteForm& form : kNoteForms) {
      if (std::optional<std::string> revised = Revised(entry_text, form)) return {*revised, true};
    }
  }
  return {entry_text, false};
}

bool HoldsRevisionMarker(std::string_view text) {
  for (const NoteForm& form : kNoteForms) {
    if (LastOccurrence(text, form.marker)) return true;
  }
  return false;
}

}  // namespace dabrin::fuzz
