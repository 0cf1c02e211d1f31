/*
 * Pins the exact wording of the text built for run reports: counts, escaped bytes, failure
 * messages with the listing's names replaced or quoted, and the form in which two failures are
 * compared. The functions under test are called directly with literal strings, so no listing needs
 * to exist. The two larger tests walk tables whose rows pair a message with the listing's shown
 * name and the other names it may contain.
 */
#include "run/report/report_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/update/update_failure.h"

namespace dabrin {
namespace {

TEST(ReportText, CountsArePlainNumbersWithTheSingularForOne) {
  // Zero takes the plural; only 1 takes the singular. Large counts get no digit grouping.
  EXPECT_EQ("0 lines", Counted(0, "line", "lines"));
  EXPECT_EQ("1 line", Counted(1, "line", "lines"));
  EXPECT_EQ("1420000 lines", Counted(1420000, "line", "lines"));
  EXPECT_EQ("1 line, 1 ZIP entry, 1 date change", CountsText({1, 1, 1}));
  EXPECT_EQ("25800 lines, 0 ZIP entries, 2 date changes", CountsText({25800, 0, 2}));
}

TEST(ReportText, BytesThatAreNotPrintableBecomeOctalEscapes) {
  EXPECT_EQ("DIR1: 43 lines", PrintableText("DIR1: 43 lines"));
  // Each escape has three octal digits, so a digit after it cannot be read as part of it: line
  // feed, byte 10, gives \012 and byte 255 gives \377.
  EXPECT_EQ("a\\012b\\015\\001\\377", PrintableText("a\nb\r\x01\xff"));
}

// The shown name becomes "it", but a longer known name containing it must stay whole: DIR2.### is
// not to come out as "it.###". Names with a space or control character are quoted as a shell
// would, while unprintable bytes outside known names become octal escapes.
TEST(ReportText, AFailureNamesTheListingOnceAndQuotesTheOtherNames) {
  const struct {
    std::string message;
    std::string shown;
    // Empty when the message can hold no name but the shown one.
    std::vector<std::string> names;
    std::string logged;
  } cases[] = {
      {"File not found while opening DIR7", "DIR7", {}, "File not found while opening it"},
      {"Another run of Dabrin is updating DIR1",
       "DIR1",
       {},
       "Another run of Dabrin is updating it"},
      {"Failed Attempt At Renaming DIR2: held by another program for 900 seconds",
       "DIR2",
       {},
       "Failed Attempt At Renaming it: held by another program for 900 seconds"},
      {"Disk full while writing DIR2.###",
       "DIR2",
       {"DIR2", "DIR2.###"},
       "Disk full while writing DIR2.###"},
      {"Disk full while renaming DIR 1.BAK.### to DIR 1.BAK",
       "DIR 1",
       {"DIR 1", "DIR 1.###", "DIR 1.BAK", "DIR 1.BAK.###"},
       "Disk full while renaming 'DIR 1.BAK.###' to 'DIR 1.BAK'"},
      // A listing reached through a link names the file it leads to.
      {"File not found while opening /srv/real/DIR1",
       "DIR1",
       {"/srv/real/DIR1"},
       "File not found while opening /srv/real/DIR1"},
      // A name that is also a word of the message is taken only as a name.
      {"Disk full while writing while.###",
       "while",
       {"while", "while.###"},
       "Disk full while writing while.###"},
      {"Disk full while writing DIR4\n.###",
       "DIR4\n",
       {"DIR4\n", "DIR4\n.###"},
       "Disk full while writing 'DIR4'$'\\n''.###'"},
      {"File not found while opening DIR4\n", "DIR4\n", {}, "File not found while opening it"},
      // What is not a known name still cannot break the line.
      {"no \x01\n in .", "", {}, "no \\001\\012 in ."},
  };
  for (const auto& [message, shown, names, logged] : cases)
    EXPECT_EQ(logged, MessageNaming(message, shown, names)) << message;
}

// Two listings' failures have one cause when their messages agree once each
// listing's own names are taken out: its name, its files' and its
// directory's.
TEST(ReportText, TheCauseOfAFailureLeavesTheListingsOwnNamesOut) {
  struct Failure {
    std::string message;
    std::string shown;
    std::vector<std::string> names;
  };
  // For /bbs/DIR1 the last entry is /bbs. A listing without a slash would give its own name there,
  // because rfind then returns npos and substr keeps the whole string.
  const auto names_of = [](const std::string& listing) {
    return std::vector<std::string>{listing, listing + ".###", listing + ".BAK",
                                    listing + ".BAK.###", listing.substr(0, listing.rfind('/'))};
  };
  const struct {
    Failure first;
    Failure second;
    // The false rows guard against merging failures that differ in error, step or file, even when
    // both listings have names of the same pattern.
    bool alike;
  } cases[] = {
      {{"Permission denied while creating /bbs/DIR1.###", "/bbs/DIR1", names_of("/bbs/DIR1")},
       {"Permission denied while creating /up/DIR7.###", "/up/DIR7", names_of("/up/DIR7")},
       true},
      {{"Device I/O error while syncing the directory /bbs", "/bbs/DIR1", names_of("/bbs/DIR1")},
       {"Device I/O error while syncing the directory /up", "/up/DIR7", names_of("/up/DIR7")},
       true},
      {{"File not found while opening DIR1", "DIR1", {}},
       {"File not found while opening DIR2", "DIR2", {}},
       true},
      // Another error, or another step.
      {{"Permission denied while creating /bbs/DIR1.###", "/bbs/DIR1", names_of("/bbs/DIR1")},
       {"Disk full while creating /bbs/DIR2.###", "/bbs/DIR2", names_of("/bbs/DIR2")},
       false},
      {{"Disk full while writing /bbs/DIR1.###", "/bbs/DIR1", names_of("/bbs/DIR1")},
       {"Disk full while writing /bbs/DIR2.BAK.###", "/bbs/DIR2", names_of("/bbs/DIR2")},
       false},
      // A name that is not one of the listing's stays in.
      {{"Permission denied while copying /bbs/DIR1 to /bbs/DIR1.BAK.###.part", "/bbs/DIR1",
        names_of("/bbs/DIR1")},
       {"Permission denied while copying /bbs/DIR2 to /bbs/DIR2.BAK.###.part", "/bbs/DIR2",
        names_of("/bbs/DIR2")},
       false},
      {{LineFeedRefusal(12), "DIR1", {}}, {LineFeedRefusal(40), "DIR2", {}}, false},
  };
  for (const auto& [first, second, alike] : cases) {
    const std::string first_cause = CauseText(first.message, first.shown, first.names);
    const std::string second_cause = CauseText(second.message, second.shown, second.names);
    // Both causes are printed on a mismatch, since the flag alone would not tell which name was
    // left in.
    EXPECT_EQ(alike, first_cause == second_cause) << first_cause << "\n" << second_cause;
  }
  // A name is replaced by a number between two \x01 bytes; here it is 1, the index of DIR1.### in
  // names_of, which keeps the work file distinct from the backup's. The literal is split because a
  // hex escape takes every hex digit after it: \x011 would be the single byte 0x11.
  EXPECT_EQ(
      "Permission denied while creating \x01"
      "1\x01",
      CauseText("Permission denied while creating /bbs/DIR1.###", "/bbs/DIR1",
                names_of("/bbs/DIR1")));
}

}  // namespace
}  // namespace dabrin
