#include "run/report/report_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dabrin {
namespace {

TEST(ReportText, CountsArePlainNumbersWithTheSingularForOne) {
  EXPECT_EQ("0 lines", Counted(0, "line", "lines"));
  EXPECT_EQ("1 line", Counted(1, "line", "lines"));
  EXPECT_EQ("1420000 lines", Counted(1420000, "line", "lines"));
  EXPECT_EQ("1 line, 1 ZIP entry, 1 date change", CountsText({1, 1, 1}));
  EXPECT_EQ("25800 lines, 0 ZIP entries, 2 date changes", CountsText({25800, 0, 2}));
}

TEST(ReportText, BytesThatAreNotPrintableBecomeOctalEscapes) {
  EXPECT_EQ("DIR1: 43 lines", PrintableText("DIR1: 43 lines"));
  EXPECT_EQ("a\\012b\\015\\001\\377", PrintableText("a\nb\r\x01\xff"));
}

TEST(ReportText, AFailureNamesTheListingOnceAndQuotesTheOtherNames) {
  const struct {
    std::string message;
    std::string shown;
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

}  // namespace
}  // namespace dabrin
