// The -v lines of one listing held until its own line is written: beyond a
// few kilobytes in a spool of their own, read back whole and in order.

#include "run/report/date_change_lines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files/file_error.h"
#include "support/fake_file_calls.h"

namespace dabrin {
namespace {

// Reading uses the lines up: a second call gives none until more are told.
std::vector<std::string> LinesOf(DateChangeLines& lines) {
  std::vector<std::string> told;
  lines.ForEachLine([&](const std::string& line) { told.push_back(line); });
  return told;
}

void Tell(DateChangeLines& lines, int number) {
  const std::string name = "F" + std::to_string(number) + ".ZIP";
  // The fields are the name, the old date, the new date, the note removed and an earlier note that
  // stays. The last is empty here, so the entry makes a single line.
  lines.EntryRedated({name, "07-12-93", "06-30-93", "(last revised: 06/30/93)", ""});
}

// The number is all that differs between lines, so one that is lost, doubled or out of place shows
// up.
std::string LineFor(int number) {
  return "DIR1: F" + std::to_string(number) +
         ".ZIP 07-12-93 -> 06-30-93, removed \"(last revised: 06/30/93)\"";
}

TEST(DateChangeLines, ManyLinesComeBackWholeAndInOrderAndThenAreGone) {
  // No line at all, a few that stay in memory, and enough for the spool: at some 70 bytes a line,
  // 20000 lines come to about 1.4 million bytes.
  for (const int count : {0, 3, 20000}) {
    SCOPED_TRACE(count);
    FakeFileCalls calls;
    DateChangeLines lines(calls, "DIR1", ".");
    for (int i = 0; i < count; ++i)
      Tell(lines, i);
    const std::vector<std::string> told = LinesOf(lines);
    // This has to stop the test on a wrong count, since the loop below indexes told up to count.
    ASSERT_EQ(static_cast<std::size_t>(count), told.size());
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(LineFor(i), told[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(LinesOf(lines).empty());
    EXPECT_EQ(0, calls.open_files());
  }
}

TEST(DateChangeLines, APassMadeAgainTellsItsLinesAnew) {
  FakeFileCalls calls;
  DateChangeLines lines(calls, "DIR1", ".");
  // About 350,000 bytes, so part of the lines is already in the spool when Restart drops them.
  for (int i = 0; i < 5000; ++i)
    Tell(lines, i);
  lines.Restart();
  Tell(lines, 7);
  EXPECT_EQ(std::vector<std::string>{LineFor(7)}, LinesOf(lines));
}

TEST(DateChangeLines, ANoteWithQuotesIsQuotedAndTheNameAsTheShellWritesIt) {
  FakeFileCalls calls;
  DateChangeLines lines(calls, "DIR 1", ".");
  // Inside the quoted note a quote and a backslash each get a backslash before them. The two names
  // hold a blank and so stand in single quotes.
  lines.EntryRedated(
      {"A B.ZIP", "07-12-93", "06-30-93", "say \"new\" \\ (last revised: 06/30/93)", ""});
  EXPECT_EQ(std::vector<std::string>{"'DIR 1': 'A B.ZIP' 07-12-93 -> 06-30-93, removed "
                                     "\"say \\\"new\\\" \\\\ (last revised: 06/30/93)\""},
            LinesOf(lines));
}

TEST(DateChangeLines, AnEarlierNoteThatStaysAndANoteLeftGetALineEach) {
  FakeFileCalls calls;
  DateChangeLines lines(calls, "DIR42", ".");
  // The last field is filled this time, and the entry makes a second line for the note that stays.
  lines.EntryRedated(
      {"TWO.ZIP", "01-01-90", "03-12-92", "(last revised: 03/12/92)", "(last revised: 01/01/91)"});
  lines.NoteLeft("ANACOOK2.ZIP", "7-16-94");
  EXPECT_EQ((std::vector<std::string>{
                "DIR42: TWO.ZIP 01-01-90 -> 03-12-92, removed \"(last revised: 03/12/92)\"",
                "DIR42: TWO.ZIP: an earlier note stays: \"(last revised: 01/01/91)\"",
                "DIR42: ANACOOK2.ZIP: note left, its date \"7-16-94\" is not complete"}),
            LinesOf(lines));
}

TEST(DateChangeLines, ASpoolThatCannotBeWrittenIsAFileError) {
  FakeFileCalls calls;
  DateChangeLines lines(calls, "DIR1", ".");
  // The failure waits for the first Write, which a few lines held in memory would not cause. The
  // lines are never read back here, so the error has to come out of the telling itself.
  calls.FailNext("Write", ENOSPC);
  EXPECT_THROW(
      {
        for (int i = 0; i < 5000; ++i)
          Tell(lines, i);
      },
      FileError);
}

}  // namespace
}  // namespace dabrin
