#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dabrin {

// The 1-based position of the last occurrence of phrase in text that begins at
// or before start (-1: anywhere), or 0. Letters A-Z match either case; "?" in
// the phrase matches any character.
std::size_t FindLastPhrase(long start, std::string_view text, std::string_view phrase);

// Each takes the entry text and the 1-based position of its marker. When the
// date after the marker is well formed and in place, it moves the date into the
// date column, cuts the note from the description and returns true; otherwise
// it leaves the entry text unchanged and returns false.
bool ApplyArchiveDate(std::string& entry_text, std::size_t position);
bool ApplyFilesNewDate(std::string& entry_text, std::size_t position);
bool ApplyLastRevisedDate(std::string& entry_text, std::size_t position);

// Told of each note whose marker stands in an entry but whose date is not
// complete ("7-16-94", "07-16-"), with the date as the note writes it.
class LeftNotes {
 public:
  virtual ~LeftNotes() = default;
  virtual void NoteLeft(std::string_view date) = 0;
};

// Tries the three markers in their order of precedence, each at its last
// occurrence, and applies the first that can be applied. entry_line_length is
// the length of the entry line without its trailing blanks: a line too short
// to reach the date column's end takes no marker. True when one was applied.
// `left_notes`, when given, is told of each marker tried whose date is not
// complete.
bool ApplyRevisionMarker(std::string& entry_text, std::size_t entry_line_length,
                         LeftNotes* left_notes = nullptr);

}  // namespace dabrin
