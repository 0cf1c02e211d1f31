/*
 * Pins the exact text of a run's log: the stamp put before each line, and the wording of its first
 * and last lines. Times, process ids and durations are passed in as fixed values, so the expected
 * strings can be written out in full.
 */
#include "run/report/log_file_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dabrin {
namespace {

using std::chrono::milliseconds;

// A second left out of the time counts as 0, and an empty text still leaves the blank after the
// bracket.
TEST(LogFileLines, PrefixEachLineWithTheLocalTimeAndTheProcessId) {
  EXPECT_EQ("2026/12/24 04:10:00 [4242] DIR1: 43 lines\n",
            LogFileLine({.year = 2026, .month = 12, .day = 24, .hour = 4, .minute = 10}, 4242,
                        "DIR1: 43 lines"));
  EXPECT_EQ("2027/01/02 23:59:59 [4194304] dabrin: DIR2: Disk full\n",
            LogFileLine({2027, 1, 2, 23, 59, 59}, 4194304, "dabrin: DIR2: Disk full"));
  EXPECT_EQ("2026/06/30 00:00:07 [1] \n", LogFileLine({2026, 6, 30, 0, 0, 7}, 1, ""));
}

// The newline in DIR4 must come out as a backslash and an n inside $'...', so that the entry stays
// on one line.
TEST(LogFileLines, TheFirstLineGivesTheVersionAndEachArgumentAsAShellWord) {
  EXPECT_EQ(
      "dabrin 1.0.0 started: --days 14 '--dir-list=/srv/pcb/PCB/DIR.LST' 'DIR 1' 'DIR4'$'\\n' "
      "\"it's\"",
      RunStartedText(
          {"--days", "14", "--dir-list=/srv/pcb/PCB/DIR.LST", "DIR 1", "DIR4\n", "it's"}));
  EXPECT_EQ("dabrin 1.0.0 started", RunStartedText({}));
}

// Milliseconds are padded to three digits, so 1005 gives 1.005, not 1.5. Empty totals drop the
// colon as well.
TEST(LogFileLines, TheLastLineGivesTheElapsedTimeAndTheTotals) {
  const std::string totals = "3 listings: 1 replaced, 2 failed; 6 date changes";
  const struct {
    milliseconds elapsed;
    std::string seconds;
  } cases[] = {
      {milliseconds(0), "0.000"},
      {milliseconds(7), "0.007"},
      {milliseconds(1005), "1.005"},
      {milliseconds(754210), "754.210"},
  };
  for (const auto& [elapsed, seconds] : cases)
    EXPECT_EQ("dabrin 1.0.0 ended after " + seconds + " seconds: " + totals,
              RunEndedText(totals, elapsed));
  EXPECT_EQ("dabrin 1.0.0 ended after 2.500 seconds", RunEndedText("", milliseconds(2500)));
}

}  // namespace
}  // namespace dabrin
