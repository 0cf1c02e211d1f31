#include "listing/entry_writer.h"

#include <algorithm>
#include <cstring>

#include "listing/listing_layout.h"
#include "listing/listing_text.h"

namespace dabrin {
namespace {

// Columns 1-31 of the entry line hold the name, size and date column: a blank
// among them is no place to break, or they would leave the entry line.
constexpr std::size_t kEntryLineFirstBreak = ColumnIndex(kDateLastColumn + 1);

struct Break {
  std::string_view line;
  std::string_view rest;
};

// Splits text longer than width at its last blank from index first_break up
// to the width; the blank itself is not written. Text with no blank to break
// at is broken at the width instead.
Break BreakLine(std::string_view text, std::size_t width, std::size_t first_break) {
  // memrchr looks at a word at a time where rfind goes byte by byte.
  const std::size_t window = std::min(text.size(), width + 1);
  const void* found = memrchr(text.data(), ' ', window);
  const std::size_t blank =
      found == nullptr ? std::string_view::npos
                       : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
  if (blank == std::string_view::npos || blank < first_break) {
    return {text.substr(0, width), WithoutTrailingBlanks(text.substr(width))};
  }
  return {WithoutTrailingBlanks(text.substr(0, blank)),
          WithoutTrailingBlanks(text.substr(blank + 1))};
}

}  // namespace

void WriteEntry(std::string_view entry_text, LineOutput& work_file) {
  if (entry_text.size() <= kEntryLineWidth) {
    work_file.WriteLine(WithoutTrailingBlanks(entry_text));
    return;
  }
  Break entry_line = BreakLine(entry_text, kEntryLineWidth, kEntryLineFirstBreak);
  work_file.WriteLine(entry_line.line);
  std::string_view rest = entry_line.rest;
  while (rest.size() > kContinuationTextWidth) {
    Break continuation = BreakLine(rest, kContinuationTextWidth, 0);
    work_file.WriteLine(kContinuationPrefix, continuation.line);
    rest = continuation.rest;
  }
  if (!rest.empty()) work_file.WriteLine(kContinuationPrefix, rest);
}

}  // namespace dabrin
