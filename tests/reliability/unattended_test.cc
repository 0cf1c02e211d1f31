// Unattended runs over several listings whose file calls are slowed, so that
// the progress line has time to show, or stopped at one, so that a signal
// lands inside a pass.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dabrin_process.h"
#include "support/command_run.h"
#include "support/file_call_library.h"
#include "support/pty_session.h"
#include "support/test_board.h"
#include "support/waiting.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The environment entries that slow every file call of a run by `delay`.
std::vector<std::string> SlowCalls(milliseconds delay) {
  FileCallSettings calls;
  calls.slow_call_microseconds = delay.count() * 1000;
  return FileCallEnvironment(calls);
}

// The signal comes while the run stands before the write of DIR2's work file,
// at the end of its pass. Every call takes a tenth of a second, so that DIR1's
// pass lasts longer than a group of listings may gather passes: DIR1 is
// replaced on its own before DIR2 is read.
TEST(UnattendedSignals, SigtermInAPassLeavesThatListingAndListsTheReplacedOnes) {
  TestBoard board;
  WriteFileBytes(board / "DIR2", SampleListing());
  WriteFileBytes(board / "DIR2.BAK", "DIR2 as it was yesterday\r\n");
  WriteFileBytes(board / "DIR3", SampleListing());
  CallPause pause(PauseBefore("write", "DIR2.###"));
  FileCallSettings calls;
  calls.slow_call_microseconds = 100'000;
  calls.pause = pause.Setting();
  CommandOptions options;
  options.argv = {kDabrin, "--days=14", "DIR1", "DIR2", "DIR3"};
  options.directory = board.path();
  options.environment = FileCallEnvironment(calls);
  RunningCommand run(options);
  ASSERT_TRUE(pause.WaitUntilReached([&] { return run.Ended(); }));
  run.Signal(SIGTERM);
  pause.Open();
  const CommandEnd end = run.Finish();
  ASSERT_TRUE(end.exited && end.exit_code == 128 + SIGTERM) << end.Describe();
  EXPECT_EQ(
      ReplacedLine("DIR1") +
          "DIR2: not done\nDIR3: not done\n"
          "3 listings: 1 replaced, 0 failed, 2 not done; 6 date changes; stopped by signal 15\n",
      end.out);
  EXPECT_EQ(DatedSample(), ReadFileBytes(board / "DIR1"));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "DIR1.BAK"));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "DIR2"));
  EXPECT_EQ("DIR2 as it was yesterday\r\n", ReadFileBytes(board / "DIR2.BAK"));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "DIR3"));
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "DIR2", "DIR2.BAK", "DIR3", "dabrin.cfg"}),
            board.Names());
}

// Somewhere in `output`, `progress` followed by a count such as "12,288" and
// " lines".
bool ShowsACountOfLines(const std::string& output, const std::string& progress) {
  for (std::size_t at = output.find(progress); at != std::string::npos;
       at = output.find(progress, at + 1)) {
    const std::size_t count = at + progress.size();
    const std::size_t end = output.find_first_not_of("0123456789,", count);
    if (end != count && end != std::string::npos && output.compare(end, 6, " lines") == 0)
      return true;
  }
  return false;
}

TEST(UnattendedProgress, OnATerminalTheLinesReadShowAtMostTenTimesASecondAndAreErased) {
  // About 26,000 lines, read in five parts of 256 KiB, each read and write a
  // tenth of a second: the progress line shows a count of lines before the
  // pass is over.
  TestBoard board(RepeatedSample(600));
  WriteFileBytes(board / "DIR2", SampleListing());
  PtyOptions options;
  options.argv = {kDabrin, "--days=14", "DIR1", "DIR2"};
  options.working_directory = board.path();
  options.columns = 100;
  AddEnvironment(options, SlowCalls(milliseconds(100)));
  const auto start = std::chrono::steady_clock::now();
  PtySession session(options);
  ASSERT_TRUE(session.WaitForExitCode(0, kHangGuard));
  const auto took = std::chrono::steady_clock::now() - start;
  // What the terminal was sent, not what it shows at one moment: the line is
  // gone at the end.
  EXPECT_TRUE(ShowsACountOfLines(session.Output(), "listing 1 of 2: DIR1, "))
      << session.Output().substr(0, 300);
  EXPECT_EQ(ReplacedLine("DIR1", "25800 lines, 4800 ZIP entries, 3600 date changes"),
            session.RowText(1) + "\n");
  EXPECT_EQ(ReplacedLine("DIR2"), session.RowText(2) + "\n");
  EXPECT_EQ("2 listings: 2 replaced, 0 failed; 3606 date changes", session.RowText(3));
  EXPECT_EQ("", session.RowText(4)) << session.ScreenDump();
  std::size_t redraws = 0;
  for (std::size_t at = 0; (at = session.Output().find("\r\x1b[K", at)) != std::string::npos; ++at)
    ++redraws;
  EXPECT_LE(redraws, 5 + std::chrono::duration_cast<milliseconds>(took).count() / 100);
}

TEST(UnattendedProgress, ADryRunShowsItOnlyWhenTheDiffGoesElsewhere) {
  for (const bool diff_to_file : {true, false}) {
    SCOPED_TRACE(diff_to_file ? "diff to a file" : "diff to the terminal");
    TestBoard board(RepeatedSample(600));
    const std::string command = "exec '" + kDabrin + "' --dry-run --days=14 DIR1" +
                                (diff_to_file ? " > ../changes.diff" : "");
    PtyOptions options;
    options.argv = {"/bin/sh", "-c", command};
    options.working_directory = board.path();
    options.columns = 100;
    AddEnvironment(options, SlowCalls(milliseconds(100)));
    PtySession session(options);
    ASSERT_TRUE(session.WaitForExitCode(0, kHangGuard));
    const std::string summary =
        "DIR1: 25800 lines, 4800 ZIP entries, 3600 date changes; "
        "dry run, would be replaced";
    EXPECT_NE(std::string::npos, session.Output().find(summary));
    EXPECT_EQ(diff_to_file, session.Output().find("listing 1 of 1: DIR1, ") != std::string::npos)
        << session.Output().substr(0, 300);
    if (!diff_to_file) {
      EXPECT_EQ(std::string::npos, session.Output().find("\x1b[K"));
    }
  }
}

}  // namespace
}  // namespace dabrin
