/*
 * Picks the ZIP entries out of a listing and splits each into name, size and date column.
 * ReadListedZips has two routes: without a cutoff day the lines are read straight from the source,
 * with one they come from the listing pass, whose output ListedZipCollector puts together into
 * lines again. Both routes hand each line to KeepLine, so they sort entries from other names by
 * the same rules.
 */
#include "check/listed_zips.h"

#include <algorithm>
#include <charconv>

#include "listing/entry_rules.h"
#include "listing/line_reader.h"
#include "listing/listing_layout.h"
#include "listing/listing_pass.h"

namespace dabrin {

namespace {

// The columns before the date, 1-23, where the name and the size stand.
constexpr std::size_t kNameAndSizeWidth = kDateFirstColumn - 1;
constexpr std::size_t kReadBufferSize = 256 * 1024;

// The first word of the text, and the text after it.
std::string_view FirstWord(std::string_view text, std::string_view& rest) {
  // Both searches give npos when they find nothing, and substr throws for a start beyond the end.
  // Held to the text's size, a blank text gives an empty word and an empty rest. For "A.ZIP  123"
  // the word is "A.ZIP" and the rest "  123", from which a second call takes "123".
  const std::size_t begin = std::min(text.find_first_not_of(' '), text.size());
  const std::size_t end = std::min(text.find(' ', begin), text.size());
  rest = text.substr(end);
  return text.substr(begin, end - begin);
}

std::optional<std::uint64_t> SizeOfWord(std::string_view word) {
  if (word.empty() || !std::all_of(word.begin(), word.end(), IsDigit)) return std::nullopt;
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), size);
  // A number too large for 64 bits is reported as no size, not as a wrong one.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return size;
}

// Keeps the line's ZIP entry, or the first word of another line that
// begins in column 1.
void KeepLine(std::string_view line, std::vector<ListedZip>& entries,
              std::vector<std::string>* other_names) {
  // The order matters: an entry line also begins in column 1, so it has to be ruled out before its
  // first word is taken for another file's name.
  if (std::optional<ListedZip> entry = ListedZipOfLine(line)) {
    entries.push_back(*entry);
  } else if (other_names != nullptr && !line.empty() && line.front() != ' ') {
    std::string_view rest;
    other_names->emplace_back(FirstWord(line, rest));
  }
}

class NoDisplay : public CounterDisplay {
 public:
  void ShowCounter(Counter, std::int64_t) override {}
};

// Takes the lines the pass writes, each ending in CR LF and none holding a
// CR, and keeps the ZIP entries among them. Of a line only the columns an
// entry is read from are held.
class ListedZipCollector : public ByteSink {
 public:
  ListedZipCollector(std::vector<ListedZip>& entries, std::vector<std::string>* other_names)
      : entries_(entries), other_names_(other_names) {}

  void Write(const char* data, std::size_t size) override {
    std::string_view bytes(data, size);
    while (!bytes.empty()) {
      // The flag outlives the call, so a CR that ends one write and the LF that begins the next
      // still count as one line end.
      if (after_line_end_) {
        after_line_end_ = false;
        if (bytes.front() == '\n') bytes.remove_prefix(1);
        continue;
      }
      const std::size_t end = bytes.find('\r');
      Keep(bytes.substr(0, end));
      // No CR yet: the part stays in line_ and the next write goes on with it.
      if (end == std::string_view::npos) return;
      EndLine();
      bytes.remove_prefix(end + 1);
    }
  }

 private:
  void Keep(std::string_view part) {
    // Once the line is full the rest of it is dropped, which bounds the memory a long line takes.
    // With 20 of the 31 columns held, a part of 40 bytes adds 11.
    if (line_.size() < kDateLastColumn)
      line_.append(part.substr(0, kDateLastColumn - line_.size()));
  }

  void EndLine() {
    KeepLine(line_, entries_, other_names_);
    line_.clear();
    after_line_end_ = true;
  }

  std::vector<ListedZip>& entries_;
  std::vector<std::string>* other_names_;
  std::string line_;
  bool after_line_end_ = false;
};

std::vector<ListedZip> ListedZipsAsTheyStand(ByteSource& listing,
                                             std::vector<std::string>* other_names) {
  std::vector<ListedZip> entries;
  LineReader reader(listing, kReadBufferSize);
  while (reader.HasFurtherLine())
    KeepLine(reader.ReadLine(), entries, other_names);
  return entries;
}

}  // namespace

std::optional<ListedZip> ListedZipOfLine(std::string_view line) {
  if (!IsEntryLine(line)) return std::nullopt;
  ListedZip entry;
  std::string_view rest;
  entry.name = FirstWord(Columns(line, 1, kNameAndSizeWidth), rest);
  std::string_view after_size;
  // The search goes on within columns 1-23, so digits of the date are never taken for the size. A
  // word such as "Offline" leaves the size unset, and the entry is kept all the same.
  entry.size = SizeOfWord(FirstWord(rest, after_size));
  entry.date_column = Columns(line, kDateFirstColumn, kDateWidth);
  return entry;
}

std::vector<ListedZip> ReadListedZips(ByteSource& listing, std::optional<DayNumber> cutoff_day,
                                      std::vector<std::string>* other_names) {
  if (!cutoff_day) return ListedZipsAsTheyStand(listing, other_names);
  std::vector<ListedZip> entries;
  ListedZipCollector collector(entries, other_names);
  NoDisplay display;
  // The collector holds a reference to `entries` and fills it while the pass runs.
  RunListingPass(listing, collector, *cutoff_day, display);
  return entries;
}

}  // namespace dabrin
