#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"

namespace dabrin::fuzz {

// A plain, byte-at-a-time reading of the listing's line rules, to hold the
// pass's buffered reader against: NUL bytes are dropped, byte 26 ends the
// listing, a carriage return ends a line unless it follows a line feed of the
// line, and a line feed right after a line end belongs to it.
// line_feeds_only, when given, tells whether the lines hold line feeds and
// not one line ends in CR LF.
std::vector<std::string> ReadListingLines(std::string_view bytes, bool* line_feeds_only = nullptr);

// ".ZIP" within columns 2 to 13.
bool IsEntryLine(std::string_view line);
// "|" in column 32.
bool IsContinuationLine(std::string_view line);

// One step of the pass as the listing's layout decides it: a line copied
// unchanged, or an examined entry together with its continuation lines.
struct ListingUnit {
  std::size_t first_line = 0;
  std::size_t line_count = 1;
  bool zip_entry = false;
  bool examined = false;
  // An examined entry whose lines, each with its CR LF, come to more than
  // the longest entry: copied unchanged.
  bool too_long = false;
  std::string entry_text;             // joined, for an examined entry only
  std::size_t entry_line_length = 0;  // its entry line without trailing blanks
};

std::vector<ListingUnit> SplitIntoUnits(const std::vector<std::string>& lines, DayNumber cutoff_day,
                                        std::size_t longest_entry);

// An examined entry's text after its revision note, if one can be applied:
// the note's date in the date column and the note cut off.
struct RevisedEntry {
  std::string text;
  bool re_dated = false;
};

RevisedEntry ReviseEntry(const std::string& entry_text, std::size_t entry_line_length);

// True when any of the three revision markers stands anywhere in the text.
bool HoldsRevisionMarker(std::string_view text);

}  // namespace dabrin::fuzz
