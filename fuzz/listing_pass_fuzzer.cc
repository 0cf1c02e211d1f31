// Runs the listing pass over arbitrary bytes and checks what must hold for
// every listing: unexamined lines come out byte for byte, examined entries
// keep every description character but their applied note and are written
// within the listing's widths, the read and buffer sizes change nothing, and
// a second run with the same cutoff changes nothing it need not. Every scan
// for line ends gives the same work file, and with a short longest entry an
// examined entry beyond it comes out unchanged. The dated layout counts as
// the full one does, whatever the buffers, and a second dated pass that
// re-dates nothing leaves its listing byte for byte.
//
// Input: two bytes of cutoff day (little-endian), one of read size, one of
// input buffer size (which also gives the short longest entry), then the
// listing.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "listing/entry_writer.h"
#include "listing/listing_pass.h"
#include "listing_model.h"
#include "support/string_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace dabrin::fuzz {
namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kLineWidth = 78;
constexpr std::size_t kContinuationTextWidth = 45;
constexpr std::size_t kWholeListing = std::size_t{1} << 30;
// Larger than any input the fuzzer makes: the listing in one read.
constexpr PassBuffers kLargeBuffers{1 << 16, 1 << 16};

[[noreturn]] void Fail(const char* broken) {
  std::fprintf(stderr, "listing pass: %s\n", broken);
  std::abort();
}

void Require(bool holds, const char* property) {
  if (!holds) Fail(property);
}

class NoDisplay : public CounterDisplay {
 public:
  void ShowCounter(Counter, std::int64_t) override {}
};

// A work file that keeps every write apart. With a one-byte output buffer the
// pass hands over each piece of an entry's line and each of its line ends in
// a write of its own, so the writes show where every written line ends, even
// one whose text holds line feeds and carriage returns; unchanged lines may
// come in runs, each line with its own line end.
class RecordingSink : public ByteSink {
 public:
  void Write(const char* data, std::size_t size) override {
    writes_.emplace_back(data, size);
    bytes_.append(data, size);
  }

  const std::vector<std::string>& writes() const { return writes_; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::vector<std::string> writes_;
  std::string bytes_;
};

struct PassRun {
  RecordingSink work_file;
  PassCounters counters;
};

void RunPass(std::string_view listing, DayNumber cutoff_day, std::size_t read_size,
             PassBuffers buffers, PassRun& run) {
  StringSource source(listing, read_size);
  NoDisplay display;
  run.counters = RunListingPass(source, run.work_file, cutoff_day, display, buffers);
}

bool SameCounters(const PassCounters& a, const PassCounters& b) {
  return a.lines_read == b.lines_read && a.zip_entries == b.zip_entries &&
         a.date_changes == b.date_changes && a.entries_too_long == b.entries_too_long &&
         a.line_feeds_only == b.line_feeds_only && a.first_line_feed_line == b.first_line_feed_line;
}

std::vector<std::string> WrittenLines(const std::vector<std::string>& writes) {
  std::vector<std::string> lines(1);
  for (const std::string& write : writes) {
    if (write == "\r\n") {
      lines.emplace_back();
      continue;
    }
    // Runs of unchanged lines go out in one write, each with its line end: a
    // carriage return that no line feed of its line comes before ends it.
    for (std::size_t i = 0; i < write.size(); ++i) {
      std::string& line = lines.back();
      const bool ends_line = write[i] == '\r' && i + 1 < write.size() && write[i + 1] == '\n' &&
                             (line.empty() || line.back() != '\n');
      if (ends_line) {
        lines.emplace_back();
        ++i;
      } else {
        line += write[i];
      }
    }
  }
  Require(lines.back().empty(), "the work file ends with a line end");
  lines.pop_back();
  return lines;
}

// What the check of one written entry found out, for the second run.
struct EntryFacts {
  bool examined = false;
  bool re_dated = false;
  bool rewraps_alike = true;  // every break dropped just the blank it broke at
  bool holds_note = false;    // a revision marker is still in its text
};

// Matches the continuation lines against the rest of the entry text: only
// blanks at a break may be missing. Returns where the matched text ends.
std::size_t MatchContinuationLines(std::string_view text, std::span<const std::string> lines,
                                   std::size_t at, EntryFacts& facts) {
  // A hard break leaves the line before it full: 78 columns or 45 of text.
  bool full = lines[0].size() == kLineWidth;
  for (const std::string& line : lines.subspan(1)) {
    Require(line.starts_with(kContinuationPrefix), "a continuation line begins with the prefix");
    std::string_view piece = std::string_view(line).substr(kContinuationPrefix.size());
    std::size_t leading = piece.find_first_not_of(' ');
    if (leading == std::string_view::npos) {
      facts.rewraps_alike = false;
      full = false;
      continue;
    }
    std::size_t gap = text.find_first_not_of(' ', at);
    gap = (gap == std::string_view::npos ? text.size() : gap) - at;
    Require(gap > 0 || full, "a word is broken only in a full line");
    if (gap != leading + 1) facts.rewraps_alike = false;
    at += gap;
    std::string_view words = piece.substr(leading);
    Require(text.substr(at, words.size()) == words, "a continuation line goes on with the text");
    at += words.size();
    full = piece.size() == kContinuationTextWidth;
  }
  return at;
}

EntryFacts CheckWrittenEntry(const ListingUnit& unit, std::span<const std::string> lines) {
  const RevisedEntry revised = ReviseEntry(unit.entry_text, unit.entry_line_length);
  const std::string_view text = revised.text;
  for (const std::string& line : lines) {
    Require(line.size() <= kLineWidth, "a written entry's lines fit in 78 columns");
  }
  Require(text.starts_with(lines[0]), "the entry line begins the entry text, dated by its note");
  EntryFacts facts{true, revised.re_dated, true, HoldsRevisionMarker(text)};
  std::size_t end = MatchContinuationLines(text, lines, lines[0].size(), facts);
  Require(text.find_first_not_of(' ', end) == std::string_view::npos,
          "no description character is lost but the applied note");
  return facts;
}

// Where each unit's lines begin among the written lines; unit_starts has one
// entry more for the end.
struct CheckedRun {
  std::vector<std::string> input_lines;
  bool line_feeds_only = false;
  std::vector<ListingUnit> units;
  std::vector<std::string> output_lines;
  std::vector<std::size_t> unit_starts;
  std::vector<EntryFacts> facts;
};

// The lines an entry's writer made: the entry line and every line after it
// that begins with the prefix. A line that follows an examined entry and does
// not begin so is no continuation line, or the entry would have taken it.
std::size_t WrittenEntryLength(const std::vector<std::string>& lines, std::size_t first) {
  Require(first < lines.size(), "every examined entry is written");
  std::size_t end = first + 1;
  while (end < lines.size() && lines[end].starts_with(kContinuationPrefix))
    ++end;
  return end - first;
}

std::size_t CheckUnit(CheckedRun& run, const ListingUnit& unit, std::size_t at) {
  if (!unit.examined || unit.too_long) {
    for (std::size_t line = 0; line < unit.line_count; ++line) {
      Require(at + line < run.output_lines.size() &&
                  run.output_lines[at + line] == run.input_lines[unit.first_line + line],
              "a line outside examined entries, or of one too long, comes out byte for byte");
    }
    run.facts.emplace_back();
    return unit.line_count;
  }
  std::size_t length = WrittenEntryLength(run.output_lines, at);
  run.facts.push_back(
      CheckWrittenEntry(unit, std::span<const std::string>(run.output_lines).subspan(at, length)));
  return length;
}

void CheckCounters(const CheckedRun& run, const PassCounters& counters) {
  PassCounters expected;
  expected.lines_read = static_cast<std::int64_t>(run.input_lines.size());
  for (std::size_t i = 0; i < run.units.size(); ++i) {
    expected.zip_entries += run.units[i].zip_entry ? 1 : 0;
    expected.date_changes += run.facts[i].re_dated ? 1 : 0;
    expected.entries_too_long += run.units[i].too_long ? 1 : 0;
  }
  expected.line_feeds_only = run.line_feeds_only;
  for (std::size_t i = 0; i < run.input_lines.size() && expected.first_line_feed_line == 0; ++i) {
    if (run.input_lines[i].find('\n') != std::string::npos)
      expected.first_line_feed_line = static_cast<std::int64_t>(i + 1);
  }
  Require(SameCounters(counters, expected),
          "the counters count lines, ZIP entries, dates, entries too long and line feeds");
}

// A written line that holds the two bytes of a line end is told from a line
// end only by the order of the writes; an entry text is the only place they
// can come from.
bool WritesAreUnambiguous(const std::vector<ListingUnit>& units) {
  for (const ListingUnit& unit : units) {
    if (unit.examined && !unit.too_long && unit.entry_text.find("\r\n") != std::string::npos) {
      return false;
    }
  }
  return true;
}

bool CheckRun(std::string_view listing, DayNumber cutoff_day, std::size_t longest_entry,
              const PassRun& pass, CheckedRun& run) {
  run.input_lines = ReadListingLines(listing, &run.line_feeds_only);
  run.units = SplitIntoUnits(run.input_lines, cutoff_day, longest_entry);
  if (!WritesAreUnambiguous(run.units)) return false;
  run.output_lines = WrittenLines(pass.work_file.writes());
  std::size_t at = 0;
  for (const ListingUnit& unit : run.units) {
    run.unit_starts.push_back(at);
    at += CheckUnit(run, unit, at);
  }
  run.unit_starts.push_back(at);
  Require(at == run.output_lines.size(), "nothing is written but the listing's lines");
  CheckCounters(run, pass.counters);
  return true;
}

// Lines from here on do not read back as they were written: a line feed at
// the end joins the line with the next, a carriage return that follows no
// line feed splits it.
std::size_t FirstLineReadBackDifferently(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.ends_with('\n')) return i;
    for (std::size_t at = line.find('\r'); at != std::string::npos; at = line.find('\r', at + 1)) {
      if (at == 0 || line[at - 1] != '\n') return i;
    }
  }
  return lines.size();
}

// The first run's entry that wrote line `at`, which a second run examines.
std::size_t FirstRunEntryAt(const CheckedRun& first, std::size_t at) {
  for (std::size_t i = 0; i < first.units.size(); ++i) {
    if (first.unit_starts[i] == at && first.facts[i].examined) return i;
  }
  Fail("a second run examines only what the first run wrote as an examined entry");
}

// A second run leaves an examined entry as the first run wrote it, except
// where the first run's output is no fixed point of the rules:
// - its text still holds a revision marker (an earlier note, or one that a
//   short entry line could not take): the second run applies it;
// - the first run dropped more than the blank of a break, broke a word hard
//   or wrote a line of the prefix alone: the joined text re-wraps anew;
void CheckSecondRun(const CheckedRun& first, const CheckedRun& second) {
  const std::size_t alike = FirstLineReadBackDifferently(first.output_lines);
  for (std::size_t i = 0; i < alike; ++i) {
    Require(second.input_lines[i] == first.output_lines[i], "the work file reads back as written");
  }
  for (std::size_t u = 0; u < second.units.size(); ++u) {
    const std::size_t begin = second.units[u].first_line;
    const std::size_t end = begin + second.units[u].line_count;
    if (!second.units[u].examined || end > alike) continue;
    const std::size_t k = FirstRunEntryAt(first, begin);
    Require(end == first.unit_starts[k + 1],
            "a second run reads the entries as the first run wrote them");
    const EntryFacts& facts = first.facts[k];
    if (facts.holds_note || !facts.rewraps_alike) continue;
    for (std::size_t line = begin; line < end; ++line) {
      Require(second.output_lines[second.unit_starts[u] + line - begin] == first.output_lines[line],
              "a second run changes nothing further");
    }
    Require(second.unit_starts[u + 1] - second.unit_starts[u] == end - begin,
            "a second run writes an entry with as many lines");
  }
}

void RequireSameRun(const PassRun& run, const PassRun& other, const char* property) {
  Require(run.work_file.bytes() == other.work_file.bytes() &&
              SameCounters(run.counters, other.counters),
          property);
}

// Runs the pass in several ways, which must agree, and checks the run whose
// writes are kept apart.
bool RunAndCheck(std::string_view listing, DayNumber cutoff_day, std::size_t read_size,
                 std::size_t buffer_size, CheckedRun& checked, std::string& work_file) {
  PassRun whole, split, recorded;
  RunPass(listing, cutoff_day, kWholeListing, kLargeBuffers, whole);
  RunPass(listing, cutoff_day, read_size, PassBuffers{buffer_size, buffer_size}, split);
  RunPass(listing, cutoff_day, read_size, PassBuffers{buffer_size, 1}, recorded);
  RequireSameRun(split, whole, "reads and buffers of any size give the same work file");
  RequireSameRun(recorded, whole, "reads and buffers of any size give the same work file");
  for (LineScan scan : {LineScan::SixteenBytes, LineScan::ByteByByte}) {
    PassRun narrow;
    RunPass(listing, cutoff_day, read_size,
            PassBuffers{buffer_size, buffer_size, kLongestEntry, scan}, narrow);
    RequireSameRun(narrow, whole, "every scan gives the same work file");
  }
  work_file = whole.work_file.bytes();
  return CheckRun(listing, cutoff_day, kLongestEntry, recorded, checked);
}

// With a longest entry short enough for the fuzzer's listings, examined
// entries beyond it come out as they went in, whatever the buffers.
void CheckShortLongestEntry(std::string_view listing, DayNumber cutoff_day, std::size_t read_size,
                            std::size_t buffer_size) {
  const std::size_t longest_entry = 2 * buffer_size;
  PassRun split, recorded;
  RunPass(listing, cutoff_day, read_size, PassBuffers{buffer_size, buffer_size, longest_entry},
          split);
  RunPass(listing, cutoff_day, kWholeListing, PassBuffers{1 << 16, 1, longest_entry}, recorded);
  RequireSameRun(split, recorded, "reads and buffers of any size give the same work file");
  CheckedRun checked;
  CheckRun(listing, cutoff_day, longest_entry, recorded, checked);
}

void CheckDatedLayout(std::string_view listing, DayNumber cutoff_day, std::size_t read_size,
                      std::size_t buffer_size, const PassCounters& full) {
  PassBuffers whole_buffers = kLargeBuffers;
  whole_buffers.rewrap = Rewrap::Dated;
  PassBuffers split_buffers{buffer_size, buffer_size};
  split_buffers.rewrap = Rewrap::Dated;
  PassRun whole, split, again;
  RunPass(listing, cutoff_day, kWholeListing, whole_buffers, whole);
  RunPass(listing, cutoff_day, read_size, split_buffers, split);
  RequireSameRun(split, whole, "reads and buffers of any size give the same dated work file");
  Require(SameCounters(whole.counters, full), "the dated layout counts as the full one does");
  RunPass(whole.work_file.bytes(), cutoff_day, read_size, split_buffers, again);
  // A listing with an LF-only line end is refused before it is written: a CR
  // written after such a line's LF is no line end when read again.
  if (whole.counters.first_line_feed_line != 0 || again.counters.date_changes != 0) return;
  Require(again.work_file.bytes() == whole.work_file.bytes(),
          "a second dated pass that re-dates nothing changes nothing");
}

void CheckListing(std::string_view input) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
  const DayNumber cutoff_day = static_cast<DayNumber>(byte(0) | byte(1) << 8);
  const std::size_t read_size = 1 + byte(2);
  const std::size_t buffer_size = 1 + byte(3);
  const std::string_view listing = input.substr(kHeaderSize);

  CheckedRun first, second;
  std::string work_file, second_work_file;
  const bool first_checked =
      RunAndCheck(listing, cutoff_day, read_size, buffer_size, first, work_file);
  const bool second_checked =
      RunAndCheck(work_file, cutoff_day, read_size, buffer_size, second, second_work_file);
  if (first_checked && second_checked) CheckSecondRun(first, second);
  CheckShortLongestEntry(listing, cutoff_day, read_size, buffer_size);
  PassRun full;
  RunPass(listing, cutoff_day, kWholeListing, kLargeBuffers, full);
  CheckDatedLayout(listing, cutoff_day, read_size, buffer_size, full.counters);
}

}  // namespace
}  // namespace dabrin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < dabrin::fuzz::kHeaderSize) return 0;
  dabrin::fuzz::CheckListing(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
