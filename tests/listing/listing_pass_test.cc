/*
 * Runs the listing pass over listings held in strings and compares the work file, the counters and
 * the calls made to the display and the date change observer with written-out expectations.
 * RunPass carries most runs: it joins a string source, a string sink and a recording display and
 * hands back what they gathered, while tests that look at reads, writes or an observer call
 * RunListingPass themselves. Two tables of cases, one for the default layout and one for
 * Rewrap::Dated, are repeated over many buffer and read sizes, because the result must not depend
 * on where a buffer happens to end. Each run has its own source, sink and display, so the tests
 * share constant data and nothing else.
 */
#include "listing/listing_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "calendar/calendar.h"
#include "listing/entry_rules.h"
#include "listing/entry_writer.h"
#include "listing_lines.h"
#include "support/string_streams.h"

namespace dabrin {
namespace {

using namespace std::string_literals;

// Plain lines "From 1" and on, each ended by CR LF.
std::string PlainLines(const char* from, int count) {
  // PlainLines("After", 2) gives "After 1" and "After 2", each with its CR LF, and a count of 0
  // gives an empty string. The running number makes the lines differ, so a line that is lost,
  // doubled or out of place shows in a comparison.
  std::string bytes;
  for (int i = 1; i <= count; ++i)
    bytes += std::string(from) + " " + std::to_string(i) + "\r\n";
  return bytes;
}

// Keeps the calls of a pass in one list across the counters, so a test can check both the values
// of a single counter and which counter was shown last.
class RecordingDisplay : public CounterDisplay {
 public:
  void ShowCounter(Counter counter, std::int64_t value) override {
    shown.emplace_back(counter, value);
  }
  // Storing the length of the list instead of a flag shows two things at once: how often the end
  // was told, and whether a counter was still shown after it.
  void PassEnded() override { ends.push_back(shown.size()); }

  // The values shown for one counter, in order.
  std::vector<std::int64_t> ValuesOf(Counter counter) const {
    std::vector<std::int64_t> values;
    for (const auto& [which, value] : shown) {
      if (which == counter) values.push_back(value);
    }
    return values;
  }

  // In order of the calls, with the counters mixed; ValuesOf picks out one of them without
  // changing the order.
  std::vector<std::pair<Counter, std::int64_t>> shown;
  std::vector<std::size_t> ends;  // how many changes had been shown at each end
};

// What a test can look at once the pass is over. The display is held here by value, so its record
// outlives the source and the sink, which are local to RunPass.
struct PassRun {
  std::string work_file;
  PassCounters counters;
  RecordingDisplay display;
};

// The read size limits what the source hands out per read, apart from the sizes of the pass's own
// buffers. Its default of 1 << 20 is 1,048,576 bytes, so a short listing can come in a single
// read.
PassRun RunPass(const std::string& listing, DayNumber cutoff_day, PassBuffers buffers = {},
                std::size_t read_size = 1 << 20) {
  StringSource source(listing, read_size);
  StringSink sink;
  PassRun run;
  // The pass draws on run.display itself, not on a local one, so that its record goes back to the
  // caller together with the counters. The sink's bytes are taken on the next line, after the pass
  // has returned and its output is complete.
  run.counters = RunListingPass(source, sink, cutoff_day, run.display, buffers);
  run.work_file = sink.bytes();
  return run;
}

// Puts three counters in the order used by the expected arrays of the cases, so that one
// comparison covers them. The other counters, such as entries_too_long and first_line_feed_line,
// are not part of it and need checks of their own.
std::array<std::int64_t, 3> Values(const PassCounters& counters) {
  return {counters.lines_read, counters.zip_entries, counters.date_changes};
}

// Each counter is shown only as it grows, and last with its final value; a
// counter that stays 0 is never shown.
void ExpectFinalValuesShown(const PassRun& run) {
  // The pairs tie each counter's name to its field in PassCounters, so the value shown last on the
  // display is held against the value the pass returned.
  for (const auto& [counter, final_value] :
       {std::pair{Counter::LinesRead, run.counters.lines_read},
        std::pair{Counter::ZipEntries, run.counters.zip_entries},
        std::pair{Counter::DateChanges, run.counters.date_changes}}) {
    const std::vector<std::int64_t> values = run.display.ValuesOf(counter);
    // Strictly increasing: no value is shown twice.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end(), std::less_equal<>()));
    // A final value of 0 has to leave an empty list. Otherwise the ASSERT below guards back(),
    // which must not be called on an empty vector; it leaves this helper alone, and the test that
    // called it goes on.
    if (final_value == 0) {
      EXPECT_TRUE(values.empty());
    } else {
      ASSERT_FALSE(values.empty());
      EXPECT_EQ(final_value, values.back());
    }
  }
}

// The cutoff used by most tests. An entry dated 06-15-90 is still examined and one dated 06-16-90
// is copied as it is, so the two sides of the limit lie one day apart in the cases.
DayNumber Cutoff() {
  return DateToDay("06-15-90");
}

// One listing with the work file and counters it must give, whatever the buffer sizes, the read
// size and the line scan. The listing is the raw input, with its NUL bytes, bare CRs or missing
// last CR; the work file has CR LF at the end of each line.
struct PassCase {
  const char* what;
  std::string listing;
  std::string work_file;
  std::array<std::int64_t, 3> counters;  // lines read, ZIP entries, date changes
  // Stands last with a default so that a case may leave it out. The case with a cutoff of 01-01-70
  // sets it: there the entry of 12-31-69 is examined and re-dated, while those of 01-02-70 and
  // 01-01-90 are copied, so a day before the cutoff's has to compare as lower even that far back.
  DayNumber cutoff_day = Cutoff();
};

// PCBoard's marks of a file that is not on line in the date column, each
// with a revision note: a pass leaves the listing as it is.
const std::string kNotOnLine =
    Listing({Entry("A1.ZIP", "ARCHIVE ", "Tool (last revised: 03/12/90)"),
             Entry("A2.ZIP", "CD-ROM  ", "Disc"), Continuation("12 files - new:03-12-90   "),
             Entry("A3.ZIP", "DELETE  ", "Gone last revision date in archive: 03-12-1990"),
             Entry("A4.ZIP", "DELETED ", "Gone (last revised: 03/12/90)   "),
             Entry("A5.ZIP", "OFF-LINE", "Away"), Continuation("(last revised: 03/12/90)"),
             Entry("A6.ZIP", "==-==-==", "Lost 3 files - new:03-12-90"), "Footer"});

// Re-wrapping can be followed by counting columns. A description starts in column 33, so 46
// characters fit up to column 78. In the case "examined entry re-wrapped" the words from alpha to
// theta take 45 characters and end in column 77; " iota" would take the line to column 82, so iota
// opens a continuation line. The same sum puts "nine ten" on a line of its own in the case after
// "Short".
const std::vector<PassCase>& PassCases() {
  // Built at the first call and kept, so the long strings are not made again for each pair of
  // sizes and scan. The call comes from a test body, when kNotOnLine already has its value. The
  // 9006 lines of the long-runs case are three times 3000 plain lines, then Bare, Nul and Late,
  // the entry with its continuation line, and Last.
  static const std::vector<PassCase> cases = {
      // Line rules.
      {"empty listing", "", "", {0, 0, 0}},
      {"listing that begins with Ctrl-Z", "\x1a" + Listing({"Header"}), "", {0, 0, 0}},
      {"CR LF, bare CR and no final CR",
       "One\r\nTwo\rThree",
       Listing({"One", "Two", "Three"}),
       {3, 0, 0}},
      {"bare line feeds make one line", "One\nTwo\n", "One\nTwo\n\r\n", {1, 0, 0}},
      {"CR after a bare LF is ordinary", "One\n\rTwo\r\nEnd", "One\n\rTwo\r\nEnd\r\n", {2, 0, 0}},
      {"line ends found far into a line",
       "0123456789abcdef\r0123456789abcdefghijklmnopqrstuvwxyz\n\rmore\r\n" + std::string(40, 'x') +
           "\r",
       Listing({"0123456789abcdef", "0123456789abcdefghijklmnopqrstuvwxyz\n\rmore",
                std::string(40, 'x')}),
       {3, 0, 0}},
      {"NUL bytes dropped", "O\0ne\r\n\0Two\0\r\n"s, Listing({"One", "Two"}), {2, 0, 0}},
      {"nothing after Ctrl-Z", "One\r\nTwo\x1aThree\r\n", Listing({"One", "Two"}), {2, 0, 0}},
      // Unchanged lines are written from where they lie in the listing, in
      // runs; every other kind of line end and a re-dated entry break them.
      {"long runs of unchanged lines between other line ends",
       PlainLines("Before", 3000) + "Bare\rNul\r\0\nLate\0\r\n"s + PlainLines("Between", 3000) +
           Listing({Entry("PF.ZIP", "01-01-90", "Pack 5 files - new:03-12-90"),
                    Continuation("(last revised: 01/02/90)")}) +
           PlainLines("After", 3000) + "Last",
       PlainLines("Before", 3000) + Listing({"Bare", "Nul", "Late"}) + PlainLines("Between", 3000) +
           Listing({Entry("PF.ZIP", "03-12-90", "Pack")}) + PlainLines("After", 3000) +
           Listing({"Last"}),
       {9006, 1, 1}},
      {"lines pass unchanged, trailing blanks and all",
       Listing({"Header line  ", "", "   indented   ", "\t\x7f\xb3"}),
       Listing({"Header line  ", "", "   indented   ", "\t\x7f\xb3"}),
       {4, 0, 0}},

      // The entry test: ".ZIP" within columns 2 to 13, exactly.
      {"entry test",
       Listing({Entry("game.zip", "01-01-90", "Lower case   "),
                Entry(".ZIP", "01-01-90", "In column one   "),
                Entry("A.ZIP", "01-01-90", "From column two   "),
                "ABCDEFGHI.ZIP     12345"
                "01-01-90 Ends in column 13   ",
                "ABCDEFGHIJ.ZIP    12345"
                "01-01-90 Ends in column 14   ",
                Entry("GAME.ARC", "01-01-90", "Holds GAME.ZIP   "), "X.ZI", "Footer"}),
       Listing({Entry("game.zip", "01-01-90", "Lower case   "),
                Entry(".ZIP", "01-01-90", "In column one   "),
                Entry("A.ZIP", "01-01-90", "From column two"),
                "ABCDEFGHI.ZIP     12345"
                "01-01-90 Ends in column 13",
                "ABCDEFGHIJ.ZIP    12345"
                "01-01-90 Ends in column 14   ",
                Entry("GAME.ARC", "01-01-90", "Holds GAME.ZIP   "), "X.ZI", "Footer"}),
       {8, 2, 0}},

      // The date test.
      {"newer entry copied with its continuation lines",
       Listing({Entry("NEW.ZIP", "06-16-90", "Fresh (last revised: 03/12/90)   "),
                Continuation("12 files - new:03-12-90   "), "Footer"}),
       Listing({Entry("NEW.ZIP", "06-16-90", "Fresh (last revised: 03/12/90)   "),
                Continuation("12 files - new:03-12-90   "), "Footer"}),
       {3, 1, 0}},
      {"entry dated on the cutoff day examined",
       Listing({Entry("EDGE.ZIP", "06-15-90", "Edge (last revised: 03/12/90)"), "Footer"}),
       Listing({Entry("EDGE.ZIP", "03-12-90", "Edge"), "Footer"}),
       {2, 1, 1}},
      {"blank date column examined",
       Listing({Entry("BLANK.ZIP", "        ", "Tool (last revised: 03/12/90)"), "Footer"}),
       Listing({Entry("BLANK.ZIP", "03-12-90", "Tool"), "Footer"}),
       {2, 1, 1}},
      {"invalid date column examined",
       Listing({Entry("BAD.ZIP", "13-01-90", "Tool (last revised: 03/12/90)"), "Footer"}),
       Listing({Entry("BAD.ZIP", "03-12-90", "Tool"), "Footer"}),
       {2, 1, 1}},
      {"entry line that ends before the date column examined",
       Listing({"A.ZIP   ", Continuation("short note   "), "Footer"}),
       Listing({"A.ZIP" + std::string(26, ' ') + " short note", "Footer"}),
       {3, 1, 0}},
      {"a short entry line's description kept out of its columns",
       Listing({Entry("FIRST.ZIP", "01-01-90", "First entry"), "OLD.ZIP",
                Continuation("Menu shell for a sysop | version 2.1"), "Footer"}),
       Listing({Entry("FIRST.ZIP", "01-01-90", "First entry"),
                "OLD.ZIP" + std::string(24, ' ') + " Menu shell for a sysop | version 2.1",
                "Footer"}),
       {4, 2, 0}},
      {"a continuation text without its blank joins a short entry line beyond one",
       Listing({"B.ZIP", std::string(31, ' ') + "||bar", "Footer"}),
       Listing({"B.ZIP" + std::string(26, ' ') + " |bar", "Footer"}),
       {3, 1, 0}},
      {"cutoff before 1980 compared as a signed day",
       Listing({Entry("OLD.ZIP", "12-31-69", "Old (last revised: 03/12/69)"),
                Entry("NEW.ZIP", "01-02-70", "New (last revised: 03/12/69)"),
                Entry("NOW.ZIP", "01-01-90", "Now (last revised: 03/12/69)"), "Footer"}),
       Listing({Entry("OLD.ZIP", "03-12-69", "Old"),
                Entry("NEW.ZIP", "01-02-70", "New (last revised: 03/12/69)"),
                Entry("NOW.ZIP", "01-01-90", "Now (last revised: 03/12/69)"), "Footer"}),
       {4, 3, 1},
       DateToDay("01-01-70")},

      // PCBoard's marks of a file that is not on line stand in the date
      // column; their entries keep the mark and their notes.
      {"entries marked not on line copied with their continuation lines",
       kNotOnLine,
       kNotOnLine,
       {9, 6, 0}},
      {"a mark where the entry line ends",
       Listing({"END.ZIP           12345DELETED", Continuation("Old (last revised: 03/12/90)")}),
       Listing({"END.ZIP           12345DELETED", Continuation("Old (last revised: 03/12/90)")}),
       {2, 1, 0}},
      {"a mark in lower case, out of its column or with more letters examined",
       Listing({Entry("L1.ZIP", "archive ", "One (last revised: 03/12/90)"),
                Entry("L2.ZIP", " ARCHIVE", "Two (last revised: 03/12/90)"),
                Entry("L3.ZIP", "DELETEDX", "Three (last revised: 03/12/90)"), "Footer"}),
       Listing({Entry("L1.ZIP", "03-12-90", "One"), Entry("L2.ZIP", "03-12-90", "Two"),
                Entry("L3.ZIP", "03-12-90", "Three"), "Footer"}),
       {4, 3, 3}},

      // Collecting continuation lines.
      {"continuation lines joined into the entry",
       Listing({Entry("JOIN.ZIP", "01-01-90", "First part   "), Continuation("second   "),
                Continuation("third"), "Footer"}),
       Listing({Entry("JOIN.ZIP", "01-01-90", "First part second third"), "Footer"}),
       {4, 1, 0}},
      {"examined entry re-wrapped",
       Listing({Entry("WRAP.ZIP", "01-01-90", "alpha beta gamma delta epsilon zeta eta"),
                Continuation("theta iota kappa lambda mu")}),
       Listing({Entry("WRAP.ZIP", "01-01-90", "alpha beta gamma delta epsilon zeta eta theta"),
                Continuation("iota kappa lambda mu")}),
       {2, 1, 0}},
      {"continuation text past column 78 kept",
       Listing({"B.ZIP", Continuation(std::string(30, 'a') + " " + std::string(19, 'b') + "   "),
                "Footer"}),
       Listing({"B.ZIP" + std::string(27, ' ') + std::string(30, 'a'),
                Continuation(std::string(19, 'b')), "Footer"}),
       {3, 1, 0}},
      {"continuation text past column 78 re-wrapped",
       Listing({Entry("LONG.ZIP", "01-01-90", "Short"),
                Continuation("one two three four five six seven eight nine ten")}),
       Listing({Entry("LONG.ZIP", "01-01-90", "Short one two three four five six seven eight"),
                Continuation("nine ten")}),
       {2, 1, 0}},
      {"continuation lines run to the end",
       Listing({"Header", Entry("C.ZIP", "01-01-90", "Text"),
                Continuation("more (last revised: 03/12/90)")}),
       Listing({"Header", Entry("C.ZIP", "03-12-90", "Text more")}),
       {3, 1, 1}},
      {"continuation line without a final CR",
       Listing({Entry("C.ZIP", "01-01-90", "Text")}) + Continuation("more"),
       Listing({Entry("C.ZIP", "01-01-90", "Text more")}),
       {2, 1, 0}},
      {"examined entry followed by another old entry",
       Listing({Entry("E1.ZIP", "01-01-90", "One   "),
                Entry("E2.ZIP", "02-02-90", "Two (last revised: 03/12/90)"), Continuation("x"),
                "Footer"}),
       Listing({Entry("E1.ZIP", "01-01-90", "One"), Entry("E2.ZIP", "03-12-90", "Two"), "Footer"}),
       {4, 2, 1}},

      // The last line is a line like any other.
      {"old entry as the only line",
       Entry("LAST.ZIP", "01-01-90", "Tool (last revised: 03/12/90)"),
       Listing({Entry("LAST.ZIP", "03-12-90", "Tool")}),
       {1, 1, 1}},
      {"old entry as the last line after another",
       Listing({Entry("P1.ZIP", "01-01-90", "One"),
                Entry("P2.ZIP", "01-01-90", "Two (last revised: 03/12/90)")}),
       Listing({Entry("P1.ZIP", "01-01-90", "One"), Entry("P2.ZIP", "03-12-90", "Two")}),
       {2, 2, 1}},

      // Revision markers.
      {"archive date marker in any case",
       Listing({Entry("ARC.ZIP", "01-01-90", "Tool LAST Revision Date In Archive: 03-12-1990")}),
       Listing({Entry("ARC.ZIP", "03-12-90", "Tool")}),
       {1, 1, 1}},
      {"archive date keeps its separators",
       Listing({Entry("SL.ZIP", "01-01-90", "Tool"),
                Continuation("last revision date in archive: 03/12/1990")}),
       Listing({Entry("SL.ZIP", "03/12/90", "Tool")}),
       {2, 1, 1}},
      {"files new marker takes its count along",
       Listing({Entry("FN.ZIP", "01-01-90", "Collection of 12 files - new:03-12-90")}),
       Listing({Entry("FN.ZIP", "03-12-90", "Collection of")}),
       {1, 1, 1}},
      {"last revised marker cut with what follows",
       Listing({Entry("LR.ZIP", "01-01-90", "Editor (last revised: 03/12/90) fast"), "Footer"}),
       Listing({Entry("LR.ZIP", "03-12-90", "Editor"), "Footer"}),
       {2, 1, 1}},
      {"marker split over two continuation lines",
       Listing({Entry("SP.ZIP", "01-01-90", "Tool"), Continuation("of the week last revision"),
                Continuation("date in archive: 03-12-1990")}),
       Listing({Entry("SP.ZIP", "03-12-90", "Tool of the week")}),
       {3, 1, 1}},
      {"archive date marker before files new wherever it stands",
       Listing({Entry("PR.ZIP", "01-01-90", "X 3 files - new:02-02-90"),
                Continuation("last revision date in archive: 03-12-1990")}),
       Listing({Entry("PR.ZIP", "03-12-90", "X 3 files - new:02-02-90")}),
       {2, 1, 1}},
      {"files new marker before last revised",
       Listing({Entry("PF.ZIP", "01-01-90", "Pack 5 files - new:03-12-90"),
                Continuation("(last revised: 01/02/90)")}),
       Listing({Entry("PF.ZIP", "03-12-90", "Pack")}),
       {2, 1, 1}},
      {"last occurrence of a marker applied",
       Listing({Entry("LO.ZIP", "01-01-90", "v1 2 files - new:01-02-90 v2"),
                Continuation("7 files - new:03-12-90")}),
       Listing({Entry("LO.ZIP", "03-12-90", "v1 2 files - new:01-02-90 v2")}),
       {2, 1, 1}},
      {"marker with a malformed date not applied",
       Listing({Entry("MF.ZIP", "01-01-90", "Tool (last revised: 3/12/90)   ")}),
       Listing({Entry("MF.ZIP", "01-01-90", "Tool (last revised: 3/12/90)")}),
       {1, 1, 0}},

      // Lines of any length.
      {"very long lines copied whole",
       Listing({std::string(100'000, 'x'),
                Entry("NEW.ZIP", "12-31-99", std::string(40'000, 'y') + "   "),
                Continuation(std::string(70'000, 'z'))}),
       Listing({std::string(100'000, 'x'),
                Entry("NEW.ZIP", "12-31-99", std::string(40'000, 'y') + "   "),
                Continuation(std::string(70'000, 'z'))}),
       {3, 1, 0}},
  };
  return cases;
}

// Keeps the buffers of the pass and the portions of the source apart, so that either can be the
// smaller. With {{kLarge, kLarge}, 1} the source hands out one byte at a time to a pass with
// buffers of 262,144 bytes, and a read that returns less than was asked for must not be taken for
// the end of the listing.
struct PassSizes {
  PassBuffers buffers;
  std::size_t read_size;  // most bytes the listing hands out per read
};

// The ways of looking for line ends that the tests go through. They may differ in speed but not in
// result, so each is held to the same expected bytes.
constexpr LineScan kEveryScan[] = {LineScan::Widest, LineScan::SixteenBytes, LineScan::ByteByByte};

// Pairs a set of sizes with a line scan. The two come as separate parameters so that the suite can
// combine each size with each scan without listing the pairs.
class PassBufferSizes : public testing::TestWithParam<std::tuple<PassSizes, LineScan>> {
 protected:
  PassBuffers buffers() const {
    // A copy, since the parameter is constant and the scan still has to be set in it.
    PassBuffers buffers = std::get<0>(GetParam()).buffers;
    buffers.scan = std::get<1>(GetParam());
    return buffers;
  }
  std::size_t read_size() const { return std::get<0>(GetParam()).read_size; }
};

// Runs the whole table for one pair of sizes and scan. A failure that shows up for some pairs and
// not for others points to a line end, a marker or an entry that was split between two buffers or
// two reads.
TEST_P(PassBufferSizes, EveryListingGivesItsWorkFile) {
  for (const PassCase& pass_case : PassCases()) {
    SCOPED_TRACE(pass_case.what);
    PassRun run = RunPass(pass_case.listing, pass_case.cutoff_day, buffers(), read_size());
    EXPECT_EQ(pass_case.work_file, run.work_file);
    EXPECT_EQ(pass_case.counters, Values(run.counters));
    // No examined entry in the table is beyond the longest entry. The one with lines of 40,000 and
    // 70,000 characters is dated 12-31-99, after the cutoff, and is copied without being examined.
    EXPECT_EQ(0, run.counters.entries_too_long);
    ExpectFinalValuesShown(run);
  }
}

constexpr std::size_t kLarge = 256 * 1024;

// Sixteen sets of sizes and three scans make 48 instances, each running the full table. At one
// byte, each CR LF, ".ZIP" and date is split between reads, and the odd sizes move the splits to
// other places. Sizes of 0 must give the same work files too, so the pass may not take a buffer
// size of 0 literally.
INSTANTIATE_TEST_SUITE_P(
    BufferSizes, PassBufferSizes,
    testing::Combine(testing::Values(PassSizes{{1, 1}, 1}, PassSizes{{1, kLarge}, 1},
                                     PassSizes{{kLarge, 1}, kLarge}, PassSizes{{2, 3}, 2},
                                     PassSizes{{3, 2}, 3}, PassSizes{{5, 7}, 5},
                                     PassSizes{{7, 5}, 7}, PassSizes{{13, 64}, 13},
                                     PassSizes{{64, 13}, 64}, PassSizes{{79, 80}, 79},
                                     PassSizes{{80, 81}, 80}, PassSizes{{4096, 4096}, 4096},
                                     PassSizes{{kLarge, kLarge}, kLarge},
                                     PassSizes{{kLarge, kLarge}, 1}, PassSizes{{kLarge, kLarge}, 3},
                                     PassSizes{{0, 0}, 7}),
                     testing::ValuesIn(kEveryScan)));

// Shown once per buffer, the counters end as showing every change would
// leave a display: the one that changed last is shown last.
// ".ZIP" at every place of lines of every length around column 13, and
// near misses: an entry line exactly when ".ZIP" lies within columns 2-13.
TEST(EntryLine, IsTheLineWithZipWithinColumnsTwoToThirteen) {
  // The spellings in lower or mixed case and the broken ones do not contain ".ZIP", so they must
  // give false at each place. ".Z.ZIP" contains it two characters further on, which catches a
  // search that gives up after the first dot.
  for (const std::string zip : {".ZIP", ".zip", ".ZIp", "ZIP.", ".Z.ZIP", ". ZIP", ".ZI"}) {
    for (std::size_t at = 0; at <= 16; ++at) {
      for (std::size_t length = 0; length <= 24; ++length) {
        std::string line = std::string(at, 'x') + zip + std::string(24, 'y');
        // Cuts the line and never pads it, because the 24 letters at its end make it at least 24
        // long. The short lengths cut through ".ZIP" itself: with it at index 9, a length of 12
        // leaves ".ZI" and the line is no entry line.
        line.resize(length);
        // Index 1 is column 2, so a ".ZIP" that begins in column 1 is passed over. Found at index
        // 9 it ends in column 13, as 9 + 4 = 13, and counts; found at index 10 it would end in
        // column 14 and does not.
        const std::size_t found = line.find(".ZIP", 1);
        const bool expected = found != std::string::npos && found + 4 <= 13;
        EXPECT_EQ(expected, IsEntryLine(line)) << '"' << line << '"';
      }
    }
  }
}

TEST(ListingPass, ShowsTheCountersAtTheEndWithTheLastChangeLast) {
  using enum Counter;
  // Its note lies on the entry line itself, so the entry counts as one line read, one ZIP entry
  // and one date change.
  const std::string redated = Entry("OLD.ZIP", "01-01-90", "Old (last revised: 03/12/90)");
  // An entry can be settled only when the next line shows that no continuation line follows, or
  // when the listing ends. In the first case NEW.ZIP settles OLD.ZIP, and its own count as second
  // ZIP entry is the last change. When the re-dated entry ends the listing, its date change comes
  // after the last line has been counted, so DateChanges is shown last.
  const struct {
    std::string listing;
    std::pair<Counter, std::int64_t> last_shown;
  } cases[] = {
      {Listing({"Header", Entry("OLD.ZIP", "01-01-90", "Old"),
                Continuation("(last revised: 03/12/90)"), Entry("NEW.ZIP", "06-16-90", "New")}),
       {ZipEntries, 2}},
      {Listing({redated, "Header", "Footer"}), {LinesRead, 3}},
      {Listing({"Header", redated}), {DateChanges, 1}},
      {redated + "\r\n" + redated, {DateChanges, 2}},
  };
  for (const auto& [listing, last_shown] : cases) {
    PassRun run = RunPass(listing, Cutoff());
    ExpectFinalValuesShown(run);
    // Has to stop the test, since back() on the next line needs at least one recorded call.
    ASSERT_FALSE(run.display.shown.empty());
    EXPECT_EQ(last_shown, run.display.shown.back()) << listing;
  }
}

// A listing of many buffers shows its counters along the way, once per
// buffer at most, and not once per line.
TEST(ListingPass, ShowsTheCountersOncePerBuffer) {
  // These 10,000 lines come to 108,894 bytes, which takes at least 27 reads of 4096. That leaves
  // room between the two limits below: more than 10 values shown, and no more than there were
  // reads. A display updated for each line would show 10,000.
  const std::string listing = PlainLines("Line", 10'000);
  StringSource source(listing, 4096);
  StringSink sink;
  RecordingDisplay display;
  // Calls the pass directly, because the number of reads is asked of the source, which RunPass
  // does not give back.
  RunListingPass(source, sink, Cutoff(), display, {.input = 4096});
  const std::vector<std::int64_t> lines = display.ValuesOf(Counter::LinesRead);
  EXPECT_GT(lines.size(), 10u);
  EXPECT_LE(lines.size(), source.reads());
  EXPECT_EQ(10'000, lines.back());
}

// A display that draws only now and then learns when the counters are final.
TEST(ListingPass, TellsTheDisplayOnceThatThePassHasEnded) {
  for (const std::string& listing :
       {std::string(), Listing({"Header", Entry("OLD.ZIP", "01-01-90", "Old")}),
        Listing({Entry("OLD.ZIP", "01-01-90", "x (last revised: 03/12/90)")})}) {
    PassRun run = RunPass(listing, Cutoff());
    // One comparison covers three faults: a missing end gives an empty list, a second one a longer
    // list, and a counter shown after the end a number below shown.size(). For the empty listing
    // nothing is shown, and the expected list is a single 0.
    EXPECT_EQ(std::vector<std::size_t>{run.display.shown.size()}, run.display.ends) << listing;
  }
}

// 32767 is the largest value of a signed 16-bit integer. Each of the 40,000 entries raises three
// counters by one, so all three pass that limit in the same run.
TEST(ListingPass, CountsOnPast32767) {
  const std::string old_entry = Entry("M.ZIP", "01-01-90", "x (last revised: 03/12/90)");
  const std::string new_entry = Entry("M.ZIP", "03-12-90", "x");
  const int count = 40'000;
  std::string listing, expected;
  for (int i = 0; i < count; ++i) {
    listing += old_entry + "\r\n";
    expected += new_entry + "\r\n";
  }
  PassRun run = RunPass(listing, Cutoff());
  EXPECT_EQ(expected, run.work_file);
  EXPECT_EQ((std::array<std::int64_t, 3>{count, count, count}), Values(run.counters));
  ExpectFinalValuesShown(run);
  // The last entry is settled at the end of the listing, after its line and its entry have been
  // counted, so its date change is the last thing shown.
  EXPECT_EQ(std::make_pair(Counter::DateChanges, std::int64_t{count}), run.display.shown.back());
}

// Splits a work file into lines, each checked to end in CR LF.
std::vector<std::string> WorkFileLines(const std::string& work_file) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < work_file.size()) {
    std::size_t end = work_file.find("\r\n", begin);
    EXPECT_NE(std::string::npos, end);
    // Without this break npos + 2 would wrap round to 1, and the loop would start again near the
    // beginning and never end. Text after the last CR LF is reported as a failure and left out of
    // the result.
    if (end == std::string::npos) break;
    lines.push_back(work_file.substr(begin, end - begin));
    begin = end + 2;
  }
  return lines;
}

// Puts the words of the wrapped lines together again and compares them with those that went in, so
// the exact places of the line breaks need not be written down. The entry comes to 188,963 bytes
// with its line ends; should the default longest entry ever be smaller, it would be copied
// unchanged and the width check would fail.
TEST(ListingPass, RewrapsAnEntryOfAnyLengthWithoutLosingAWord) {
  std::string words = "Start";
  std::string continuation_text;
  for (int i = 0; i < 20'000; ++i)
    continuation_text += " word" + std::to_string(i);
  words += continuation_text;
  // The text begins with a blank that joins it to "Start" in the expected words. It is dropped
  // here because Continuation already puts a blank after its bar.
  std::string listing = Listing({Entry("HUGE.ZIP", "01-01-90", "Start"),
                                 Continuation(continuation_text.substr(1)), "Footer"});

  PassRun run = RunPass(listing, Cutoff(), {3, 5});

  std::vector<std::string> lines = WorkFileLines(run.work_file);
  // At least the entry line, one continuation line and the footer. This must hold before back(),
  // pop_back() and lines[0] are used.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ("Footer", lines.back());
  lines.pop_back();
  // An entry with an empty description is the 32 columns in front of it, the blank after the date
  // included, so cutting that many characters leaves the description alone.
  const std::string entry_start = Entry("HUGE.ZIP", "01-01-90", "");
  ASSERT_EQ(entry_start, lines[0].substr(0, entry_start.size()));
  std::string rejoined = lines[0].substr(entry_start.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 78u) << "line " << i;
    if (i == 0) continue;
    ASSERT_EQ(kContinuationPrefix, lines[i].substr(0, kContinuationPrefix.size()));
    // Each line break stands for exactly one blank. A blank left at the end of a line, or one
    // taken over to the next, would make the rejoined text differ from the words.
    rejoined += ' ';
    rejoined += lines[i].substr(kContinuationPrefix.size());
  }
  EXPECT_EQ(words, rejoined);
  // Counts the lines read from the listing, which are the entry line, one continuation line and
  // the footer, and not the many lines written for them.
  EXPECT_EQ((std::array<std::int64_t, 3>{3, 1, 0}), Values(run.counters));
}

// An examined entry whose lines, each with its CR LF, come to more than the
// longest entry is copied as an unchanged line is, note and all, and
// counted; the lines around it are read as ever.
TEST(ListingPass, CopiesAnEntryLongerThanTheLongestEntryUnchanged) {
  // The size includes the CR LF of each line. An entry of exactly 200 bytes is still examined and
  // one of 201 is copied, which the first two cases place side by side.
  constexpr std::size_t kLongest = 200;
  // An entry line of `size` bytes with its CR LF, ending in the note.
  const auto entry_of_size = [](const char* name, std::size_t size) {
    const std::string note = " (last revised: 03/12/90)";
    const std::string head = Entry(name, "01-01-90", "");
    // The head takes 32 bytes and the note 25, so a size of 201 gives 201 - 2 - 32 - 25 = 142
    // letters. The size must be at least 59, or the unsigned subtraction wraps round and asks for
    // a huge string.
    return Entry(name, "01-01-90", std::string(size - 2 - head.size() - note.size(), 't') + note);
  };
  const std::string footer = Listing({"Footer"});
  // In the GROW.ZIP case the first two lines come to 42 + 125 = 167 bytes and still fit; the third
  // adds 61 and makes 228. By then two lines are already held, and they must come out as they
  // stood, trailing blanks included, not joined. The EDGE.ZIP case takes its expected work file
  // from a pass with the default longest entry, so it checks that the limit does not alter an
  // entry that just fits.
  const struct {
    const char* what;
    std::string listing;
    std::string work_file;
    std::int64_t date_changes;
    std::int64_t too_long;
  } cases[] = {
      {"an entry line alone beyond it", Listing({entry_of_size("BIG.ZIP", 201)}) + footer,
       Listing({entry_of_size("BIG.ZIP", 201)}) + footer, 0, 1},
      {"an entry line of exactly the longest entry, re-dated as with any longest entry",
       Listing({entry_of_size("EDGE.ZIP", 200)}) + footer,
       RunPass(Listing({entry_of_size("EDGE.ZIP", 200)}) + footer, Cutoff()).work_file, 1, 0},
      {"continuation lines that take the entry beyond it",
       Listing({Entry("GROW.ZIP", "01-01-90", "Start   "), Continuation(std::string(90, 'b')),
                Continuation("(last revised: 03/12/90)  "), "Footer"}),
       Listing({Entry("GROW.ZIP", "01-01-90", "Start   "), Continuation(std::string(90, 'b')),
                Continuation("(last revised: 03/12/90)  "), "Footer"}),
       0, 1},
      {"its lines copied as unchanged lines are: NUL bytes dropped, CR LF at every end",
       Entry("NUL.ZIP", "01-01-90", std::string(100, 'n')) + "\0\r"s +
           Continuation("\0(last revised: 03/12/90)"s + std::string(60, ' ')) + "\r" + footer,
       Listing({Entry("NUL.ZIP", "01-01-90", std::string(100, 'n')),
                Continuation("(last revised: 03/12/90)" + std::string(60, ' '))}) +
           footer,
       0, 1},
      {"the next entry examined as ever",
       Listing({entry_of_size("BIG.ZIP", 250), Entry("NEXT.ZIP", "01-01-90", "Next"),
                Continuation("(last revised: 03/12/90)"), "Footer"}),
       Listing({entry_of_size("BIG.ZIP", 250), Entry("NEXT.ZIP", "03-12-90", "Next"), "Footer"}), 1,
       1},
      {"the last entry of the listing", Listing({entry_of_size("END.ZIP", 300)}),
       Listing({entry_of_size("END.ZIP", 300)}), 0, 1},
  };
  for (const PassSizes sizes :
       {PassSizes{{1, 1}, 1}, PassSizes{{7, 5}, 7}, PassSizes{{64, 13}, 64},
        PassSizes{{4096, 4096}, 4096}, PassSizes{{kLarge, kLarge}, kLarge}}) {
    for (LineScan scan : kEveryScan) {
      // The sizes are copied and the limit and scan set in the copy, so each round starts from the
      // sizes as listed.
      PassBuffers buffers = sizes.buffers;
      buffers.longest_entry = kLongest;
      buffers.scan = scan;
      for (const auto& [what, listing, work_file, date_changes, too_long] : cases) {
        SCOPED_TRACE(testing::Message() << what << ", buffer " << buffers.input);
        PassRun run = RunPass(listing, Cutoff(), buffers, sizes.read_size);
        EXPECT_EQ(work_file, run.work_file);
        EXPECT_EQ(date_changes, run.counters.date_changes);
        EXPECT_EQ(too_long, run.counters.entries_too_long);
        ExpectFinalValuesShown(run);
      }
    }
  }
}

// Checks the built-in limit at its exact edge, where the test before sets a small limit of its
// own.
TEST(ListingPass, HoldsAnEntryUpToKLongestEntry) {
  const std::string note = " (last revised: 03/12/90)";
  const std::string head = Entry("HUGE.ZIP", "01-01-90", "");
  const std::string words = [] {
    std::string text;
    // The text is made at least as long as the longest entry, so the substr below finds as many
    // characters as it asks for whatever the value of kLongestEntry.
    while (text.size() < kLongestEntry)
      text += "word ";
    return text;
  }();
  // With the note and its CR LF the line comes to exactly kLongestEntry bytes: the 2, the head and
  // the note are taken off here, and the head in front and the note behind put back. One more
  // letter makes it too long.
  const std::string held = head + words.substr(0, kLongestEntry - 2 - head.size() - note.size());
  const std::string too_long = held + "x";
  EXPECT_EQ(1, RunPass(Listing({held + note, "Footer"}), Cutoff()).counters.date_changes);
  PassRun run = RunPass(Listing({too_long + note, "Footer"}), Cutoff());
  EXPECT_EQ(Listing({too_long + note, "Footer"}), run.work_file);
  EXPECT_EQ(1, run.counters.entries_too_long);
}

// A work file that keeps the size of its largest write.
class LargestWriteSink : public ByteSink {
 public:
  void Write(const char* data, std::size_t size) override {
    bytes_.append(data, size);
    largest_ = std::max(largest_, size);
  }
  const std::string& bytes() const { return bytes_; }
  std::size_t largest() const { return largest_; }

 private:
  std::string bytes_;
  std::size_t largest_ = 0;
};

// Lines and entries of megabytes go through the buffers in parts: nothing
// of them is held beyond the longest whole line and a buffer.
TEST(ListingPass, HoldsNoLineWhole) {
  // Each of these lines takes 39 bytes with its CR LF, so together they come to 1,950,000 bytes
  // without a single long line among them. This covers an entry that grows by its number of lines,
  // where BIG.ZIP has one huge line.
  const std::string many_lines = [] {
    std::string lines;
    for (int i = 0; i < 50'000; ++i)
      lines += Continuation("more") + "\r\n";
    return lines;
  }();
  const std::string listing = Listing({std::string(2'000'000, 'p'),
                                       Entry("BIG.ZIP", "01-01-90", std::string(2'000'000, 'e')),
                                       Entry("MANY.ZIP", "01-01-90", "Many lines")}) +
                              many_lines + Listing({"Footer"});
  // The third value is the longest entry, here 1000 bytes. MANY.ZIP starts with 44 bytes and has
  // 980 after 24 continuation lines; the 25th takes it to 1019, and from there the rest must pass
  // through without being collected.
  const PassBuffers buffers{4096, 4096, 1000};
  StringSource source(listing);
  LargestWriteSink sink;
  RecordingDisplay display;
  const PassCounters counters = RunListingPass(source, sink, Cutoff(), display, buffers);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of several
  // megabytes.
  EXPECT_TRUE(sink.bytes() == listing);
  EXPECT_LE(sink.largest(), kLongestWholeLine + buffers.input);
  // BIG.ZIP and MANY.ZIP. The line of two million letters p is no entry line, so its length does
  // not count here.
  EXPECT_EQ(2, counters.entries_too_long);
}

// A listing with bare line feeds and no CR LF is one single line to the pass. It is copied whole
// with a CR LF at its end, and line_feeds_only lets the caller tell this from an ordinary listing
// without entries.
TEST(ListingPass, TellsOfALineFeedListing) {
  const std::string lines =
      "One\nTwo\n" + Entry("OLD.ZIP", "01-01-90", "x (last revised: 03/12/90)");
  PassRun run = RunPass(lines + "\n", Cutoff(), {64, 64});
  EXPECT_TRUE(run.counters.line_feeds_only);
  EXPECT_EQ(lines + "\n\r\n", run.work_file);
  // The single line begins with "One" and "Two", which push the ".ZIP" of OLD.ZIP to columns 12 to
  // 15. That is beyond column 13, so no entry is counted and the old date stays.
  EXPECT_EQ((std::array<std::int64_t, 3>{1, 0, 0}), Values(run.counters));
  // One CR LF anywhere, and the line feeds are ordinary characters as ever.
  EXPECT_FALSE(RunPass(lines + "\r\n", Cutoff()).counters.line_feeds_only);
  EXPECT_FALSE(RunPass(Listing({"One", "Two"}) + "Three\n", Cutoff()).counters.line_feeds_only);
  EXPECT_FALSE(RunPass(Listing({"One", "Two"}), Cutoff()).counters.line_feeds_only);
}

// The first line with an LF that no CR comes before (NUL bytes between
// aside), as the pass counts lines; 0 when there is none.
TEST(ListingPass, NamesTheFirstLineThatEndsInLfOnly) {
  const std::string long_line(300 * 1024, 'x');
  const struct {
    const char* what;
    std::string listing;
    std::int64_t line;
  } cases[] = {
      {"at the start", "One\nTwo\r\nThree\r\n", 1},
      {"in the middle", "One\r\nTwo\nThree\r\n", 2},
      {"at the end", "One\r\nTwo\r\nThree\n", 3},
      {"after NUL bytes", "One\r\nTwo\0\0\nThree\r\n"s, 2},
      {"a CR, NUL bytes and an LF end a line", "One\r\0\0\nTwo\r\n"s, 0},
      {"after the end mark", "One\r\nTwo\r\n\x1aThree\nFour\n", 0},
      {"every line", "One\nTwo\nThree\n", 1},
      {"far into a long line", "One\r\n" + long_line + "\nmore\r\nEnd\r\n", 2},
      {"in an examined entry", Listing({Entry("A.ZIP", "01-01-90", "Tool")}) + "X\n", 2},
      {"none", Listing({"One", "Two"}), 0},
  };
  for (const auto& [what, listing, line] : cases) {
    SCOPED_TRACE(what);
    // Taken by value because the scan is set in it for each round. Four sets of buffers, three
    // scans and two read sizes make 24 passes over each listing; at three bytes per read, the CR
    // and the LF of a pair often arrive in different reads.
    for (PassBuffers buffers :
         {PassBuffers{}, PassBuffers{5, 7}, PassBuffers{1, 1}, PassBuffers{130, 64}}) {
      for (const LineScan scan : kEveryScan) {
        buffers.scan = scan;
        for (const std::size_t read_size : {std::size_t{3}, std::size_t{1} << 20})
          EXPECT_EQ(line,
                    RunPass(listing, Cutoff(), buffers, read_size).counters.first_line_feed_line);
      }
    }
  }
}

// A record of one call with its own copies of the texts, so it can be compared after the pass
// whatever became of the pass's buffers.
struct ToldChange {
  std::string file_name, old_date, new_date, note;
  bool operator==(const ToldChange&) const = default;
};

// GoogleTest finds this by the type of its argument and uses it to print the values when a
// comparison fails. It has to stay in the namespace of ToldChange for that.
void PrintTo(const ToldChange& change, std::ostream* out) {
  *out << "{" << change.file_name << "|" << change.old_date << "|" << change.new_date << "|"
       << change.note << "}";
}

// Takes down re-dated entries in the order they are told. It leaves NoteLeft as the base class has
// it, so a note passed over for its date adds nothing to the list.
class RecordingDateChanges : public DateChangeObserver {
 public:
  void EntryRedated(const DateChange& change) override {
    told.push_back({std::string(change.file_name), std::string(change.old_date),
                    std::string(change.new_date), std::string(change.note)});
  }
  std::vector<ToldChange> told;
};

// Each re-dated entry is told as the pass makes it: its name, its dates and
// the note that left its description, as it stood there.
TEST(ListingPass, TellsOfEachDateChange) {
  // The note is told as one text even when it was split over two lines, and includes a file count
  // before it or words after it. A year of four digits in the note becomes two in the new date, as
  // 03-12-1990 gives 03-12-90. S.ZIP ends before the date column: although its continuation line
  // holds a complete note, it is not re-dated and nothing is told.
  const struct {
    const char* what;
    std::string listing;
    std::vector<ToldChange> told;
  } cases[] = {
      {"archive note",
       Listing({Entry("ARJ241A.ZIP", "07-12-93",
                      "Archiver Last revision date in archive: 06-30-1993")}),
       {{"ARJ241A.ZIP", "07-12-93", "06-30-93", "Last revision date in archive: 06-30-1993"}}},
      {"archive note with slashes, after a blank date column",
       Listing({Entry("SL.ZIP", "        ", "Tool"),
                Continuation("last revision date in archive: 03/12/1990")}),
       {{"SL.ZIP", "        ", "03/12/90", "last revision date in archive: 03/12/1990"}}},
      {"files new note with its file count",
       Listing({Entry("FN.ZIP", "01-01-90", "Collection of 12 files - new:03-12-90")}),
       {{"FN.ZIP", "01-01-90", "03-12-90", "12 files - new:03-12-90"}}},
      {"files new note with a four-digit year",
       Listing({Entry("FY.ZIP", "01-01-90", "Pack 5 files - new:03-12-1990")}),
       {{"FY.ZIP", "01-01-90", "03-12-90", "5 files - new:03-12-1990"}}},
      {"last revised note with the words after it",
       Listing({Entry("LR.ZIP", "01-01-90", "Editor   (last revised: 03/12/90) fast  "), "Footer"}),
       {{"LR.ZIP", "01-01-90", "03-12-90", "(last revised: 03/12/90) fast"}}},
      {"note split over continuation lines",
       Listing({" SP.ZIP           12345"
                "01-01-90 Tool",
                Continuation("of the week last revision"),
                Continuation("date in archive: 03-12-1990")}),
       {{"SP.ZIP", "01-01-90", "03-12-90", "last revision date in archive: 03-12-1990"}}},
      {"only re-wrapped, a malformed note, a newer entry and a short entry line",
       Listing({Entry("WRAP.ZIP", "01-01-90", "alpha beta gamma delta epsilon zeta eta"),
                Continuation("theta iota kappa lambda mu"),
                Entry("MF.ZIP", "01-01-90", "Tool (last revised: 3/12/90)"),
                Entry("NEW.ZIP", "12-31-99", "Tool (last revised: 03/12/90)"), "S.ZIP",
                Continuation("Tool (last revised: 03/12/90)")}),
       {}},
      {"two entries in turn",
       Listing({Entry("A.ZIP", "01-01-90", "One (last revised: 03/12/90)"),
                Entry("B.ZIP", "02-01-90", "Two 3 files - new:04-12-90"), "Footer"}),
       {{"A.ZIP", "01-01-90", "03-12-90", "(last revised: 03/12/90)"},
        {"B.ZIP", "02-01-90", "04-12-90", "3 files - new:04-12-90"}}},
  };
  for (const auto& [what, listing, told] : cases) {
    SCOPED_TRACE(what);
    for (const PassBuffers buffers : {PassBuffers{}, PassBuffers{5, 7}}) {
      StringSource source(listing, 3);
      StringSink sink;
      RecordingDisplay display;
      RecordingDateChanges changes;
      const PassCounters counters =
          RunListingPass(source, sink, DateToDay("12-31-95"), display, buffers, nullptr, &changes);
      EXPECT_EQ(told, changes.told);
      EXPECT_EQ(static_cast<std::int64_t>(told.size()), counters.date_changes);
      // The same listing without an observer must give the same bytes, so telling of the changes
      // has no influence on the work file.
      EXPECT_EQ(RunPass(listing, DateToDay("12-31-95")).work_file, sink.bytes());
    }
  }
}

// With Rewrap::Dated only a re-dated entry changes: its date column, and its
// lines from where the note's cut falls. Every other byte stays as it is.
struct DatedCase {
  const char* what;
  std::string listing;
  std::string work_file;
  std::int64_t date_changes;
};

// 65 characters. As a description from column 33 they end in column 97, and in a continuation line
// from column 34 in column 98, so the default layout would break them and Rewrap::Dated must not.
const std::string kWordsPastColumn78 =
    "words that run on past column seventy-eight of the line, as typed";

// The cut falls where the note begins, or at the file count before it, and takes everything after
// it in the entry. In B.ZIP the count is on the note's line, so "Utility," stays and "Download
// Count: 3" goes. In E.ZIP the count 150 is a line of its own, and that line goes as a whole.
// Lines before the cut keep their double blanks and spacers; trailing blanks go where the line is
// the last one kept, as in W.ZIP, but stay on B.ZIP's entry line.
const std::vector<DatedCase>& DatedCases() {
  static const std::vector<DatedCase> cases = {
      {"cut at the entry line: the lines after it go with the note",
       Listing({Entry("A.ZIP", "01-01-90", "Tool   (last revised: 03/12/90) fast"),
                Continuation("more words"), "Footer"}),
       Listing({Entry("A.ZIP", "03-12-90", "Tool"), "Footer"}), 1},
      {"cut at the first continuation line: the entry line as it stands",
       Listing({Entry("B.ZIP", "01-01-90", "Two  blanks, " + kWordsPastColumn78) + "   ",
                Continuation("Utility, 12 files - new:03-12-90   "),
                Continuation("Download Count: 3"), "Footer"}),
       Listing({Entry("B.ZIP", "03-12-90", "Two  blanks, " + kWordsPastColumn78) + "   ",
                Continuation("Utility,"), "Footer"}),
       1},
      {"cut at the fourth continuation line: spacer lines and box drawing kept",
       Listing({Entry("C.ZIP", "01-01-90", "Game"), Continuation("  indented   text"),
                std::string(31, ' ') + "|", Continuation("\xda\xc4\xc4 box \xc4\xc4\xbf"),
                Continuation("Last revision date in archive: 07-16-94.  "), "Footer"}),
       Listing({Entry("C.ZIP", "07-16-94", "Game"), Continuation("  indented   text"),
                std::string(31, ' ') + "|", Continuation("\xda\xc4\xc4 box \xc4\xc4\xbf"),
                "Footer"}),
       1},
      {"cut inside a continuation line, which loses its trailing blanks",
       Listing({Entry("I.ZIP", "01-01-90", "Game"), Continuation("Fun   (last revised: 03/12/90)"),
                Continuation("x")}),
       Listing({Entry("I.ZIP", "03-12-90", "Game"), Continuation("Fun")}), 1},
      {"a note spanning two lines",
       Listing({Entry("D.ZIP", "01-01-90", "The Cookbook, Volume 2. Last"),
                Continuation("revision date in archive: 07-16-94."), "Footer"}),
       Listing({Entry("D.ZIP", "07-16-94", "The Cookbook, Volume 2."), "Footer"}), 1},
      {"a file count alone on the line before the note goes with it",
       Listing({Entry("E.ZIP", "01-01-90", "Clip art"), Continuation("150"),
                Continuation("files - new:03/12/90 old:01/01/89"), "Footer"}),
       Listing({Entry("E.ZIP", "03-12-90", "Clip art"), "Footer"}), 1},
      {"a line kept to its end keeps what it has past column 78",
       Listing({Entry("W.ZIP", "01-01-90", "Game"), Continuation(kWordsPastColumn78 + "  "),
                Continuation("(last revised: 03/12/90)"), "Footer"}),
       Listing({Entry("W.ZIP", "03-12-90", "Game"), Continuation(kWordsPastColumn78), "Footer"}),
       1},
      {"an entry without a note, every byte as it stands",
       Listing({Entry("F.ZIP", "01-01-90", "Tool   with  blanks   "),
                Continuation("             01/08/95"), std::string(31, ' ') + "|",
                Continuation("Download Count: 32   Last Download: 01-01-95"),
                Continuation(kWordsPastColumn78), "Footer"}),
       Listing({Entry("F.ZIP", "01-01-90", "Tool   with  blanks   "),
                Continuation("             01/08/95"), std::string(31, ' ') + "|",
                Continuation("Download Count: 32   Last Download: 01-01-95"),
                Continuation(kWordsPastColumn78), "Footer"}),
       0},
      {"a note whose date is not complete is left",
       Listing({Entry("G.ZIP", "01-01-90", "Vol 2. Last revision date in archive: 7-16-94"),
                Continuation("more"), "Footer"}),
       Listing({Entry("G.ZIP", "01-01-90", "Vol 2. Last revision date in archive: 7-16-94"),
                Continuation("more"), "Footer"}),
       0},
      {"the last line, without its CR, ends in CR LF once cut",
       Listing({Entry("L.ZIP", "01-01-90", "Tool")}) + Continuation("x (last revised: 03/12/90)"),
       Listing({Entry("L.ZIP", "03-12-90", "Tool"), Continuation("x")}), 1},
  };
  return cases;
}

TEST(ListingPass, DatedLayoutChangesOnlyWhatTheNoteTakes) {
  for (const DatedCase& c : DatedCases()) {
    SCOPED_TRACE(c.what);
    for (PassBuffers buffers :
         {PassBuffers{}, PassBuffers{1, 1}, PassBuffers{5, 7}, PassBuffers{64, 13}}) {
      // The layout is set here and not in each set of buffers, so the listed sizes differ in
      // nothing else. With two read sizes each case runs eight times and must give the same bytes.
      buffers.rewrap = Rewrap::Dated;
      for (const std::size_t read_size : {std::size_t{1} << 20, std::size_t{3}}) {
        const PassRun run = RunPass(c.listing, DateToDay("12-31-95"), buffers, read_size);
        EXPECT_EQ(c.work_file, run.work_file) << buffers.input << " " << read_size;
        EXPECT_EQ(c.date_changes, run.counters.date_changes);
      }
    }
  }
}

// A second pass with nothing new changes nothing, in either layout, but for
// an entry with two notes of a kind: the earlier is applied the next time.
TEST(ListingPass, ASecondPassLeavesTheListingAsTheFirstLeftIt) {
  // The expected output of the second pass is the output of the first, so cases written for the
  // dated layout also serve for the default one, whose work files are not written down here.
  PassBuffers dated;
  dated.rewrap = Rewrap::Dated;
  const DayNumber cutoff = DateToDay("12-31-95");
  for (const DatedCase& c : DatedCases()) {
    for (const PassBuffers buffers : {PassBuffers{}, dated}) {
      const std::string once = RunPass(c.listing, cutoff, buffers).work_file;
      const PassRun twice = RunPass(once, cutoff, buffers);
      EXPECT_EQ(once, twice.work_file) << c.what;
      // Most re-dated entries still lie before the cutoff of 12-31-95 and are examined again:
      // A.ZIP now bears 03-12-90. No change is counted because the note that gave the date was cut
      // out with it.
      EXPECT_EQ(0, twice.counters.date_changes) << c.what;
    }
  }
  // The last note of a kind is applied first, which gives 03-12-92 and leaves the earlier one in
  // the description. The next pass finds that one as the last and sets 01-01-91, so the date goes
  // back although nothing was added to the listing.
  const std::string two_notes = Listing(
      {Entry("H.ZIP", "01-01-90", "Pack (last revised: 01/01/91) (last revised: 03/12/92)")});
  const std::string once = RunPass(two_notes, cutoff, dated).work_file;
  EXPECT_EQ(Listing({Entry("H.ZIP", "03-12-92", "Pack (last revised: 01/01/91)")}), once);
  EXPECT_EQ(Listing({Entry("H.ZIP", "01-01-91", "Pack")}), RunPass(once, cutoff, dated).work_file);
}

// -v names what stays for the next run: an earlier note of the kind
// applied, and a note left for its incomplete date.
TEST(ListingPass, TellsOfAnEarlierNoteThatStaysAndOfANoteLeft) {
  // Writes both kinds of call into one list of texts, so a single comparison checks their contents
  // and their order.
  class Told : public DateChangeObserver {
   public:
    void EntryRedated(const DateChange& change) override {
      // When no earlier note stays, the text after "stays " is empty, as for ONE.ZIP, so the blank
      // at the end of that expected line matters.
      lines.push_back(std::string(change.file_name) + " stays " + std::string(change.earlier_note));
    }
    void NoteLeft(std::string_view file_name, std::string_view date) override {
      lines.push_back(std::string(file_name) + " left " + std::string(date));
    }
    std::vector<std::string> lines;
  };
  // TWO.ZIP has its notes on two different lines, and the one on the entry line is told as
  // staying. LEFT.ZIP has a month of one digit, so its note is left; the date is told without the
  // full stop behind it. NEW.ZIP has the same note but lies after the cutoff, so it is not
  // examined and nothing is told.
  const std::string listing = Listing(
      {Entry("TWO.ZIP", "01-01-90", "Pack (last revised: 01/01/91)"),
       Continuation("(last revised: 03/12/92)"),
       Entry("ONE.ZIP", "01-01-90", "Pack (last revised: 03/12/92)"),
       Entry("LEFT.ZIP", "01-01-90", "Pack last revision date in archive: 7-16-94."),
       Entry("NEW.ZIP", "12-31-99", "Pack last revision date in archive: 7-16-94."), "Footer"});
  StringSource source(listing);
  StringSink sink;
  RecordingDisplay display;
  Told told;
  PassBuffers dated;
  dated.rewrap = Rewrap::Dated;
  RunListingPass(source, sink, DateToDay("12-31-95"), display, dated, nullptr, &told);
  EXPECT_EQ((std::vector<std::string>{"TWO.ZIP stays (last revised: 01/01/91)", "ONE.ZIP stays ",
                                      "LEFT.ZIP left 7-16-94"}),
            told.lines);
}

// The 1000 lines come to 9890 bytes. With default buffers they must go out in one write, and two
// reads are allowed: one for the text and one that finds the end. A pass that wrote line by line
// would give the same bytes and fail on the count.
TEST(ListingPass, ReadsAndWritesInWholeBuffers) {
  std::string listing;
  for (int i = 0; i < 1000; ++i)
    listing += "Line " + std::to_string(i) + "\r\n";
  StringSource source(listing);
  StringSink sink;
  RecordingDisplay display;
  RunListingPass(source, sink, Cutoff(), display);
  EXPECT_EQ(listing, sink.bytes());
  EXPECT_EQ(1u, sink.writes());
  EXPECT_LE(source.reads(), 2u);
}

}  // namespace
}  // namespace dabrin
