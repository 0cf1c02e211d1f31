// What an unattended run logs, in process on a board in memory: the log
// file's lines with a clock that stands still, and a failed write of each of
// the run's outputs at the moments that decide what a failure means.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "run/board/unattended_run.h"
#include "run/report/log_file.h"
#include "support/fake_clock.h"
#include "support/fake_file_calls.h"
#include "support/string_output.h"

namespace dabrin {
namespace {

// One entry re-dated from its note, and the same entry re-dated.
const std::string kOld =
    "PF.ZIP            12345"
    "01-01-90 Pack 5 files - new:03-12-90\r\n" +
    std::string(31, ' ') + "| (last revised: 01/02/90)\r\n";
// Of the two dates noted in kOld, 03-12-90 and 01/02/90, the later one replaces 01-01-90. Both
// notes go, and the continuation line with them, so two lines read become one written.
const std::string kNew =
    "PF.ZIP            12345"
    "03-12-90 Pack\r\n";

// A board of DIR1 and DIR3; DIR9, named between them, is missing.
struct LoggedRun {
  // The run acts on the fields, while the log's first line repeats `arguments`; neither is derived
  // from the other. A test that compares that first line after changing a field has to set both.
  LoggedRun() {
    board.Write("DIR1", kOld);
    board.Write("DIR3", kOld);
    run.days = 14;
    run.listings = {"DIR1", "DIR9", "DIR3"};
    run.log_file = "night.log";
    run.arguments = {"--days", "14", "--log-file=night.log", "DIR1", "DIR9", "DIR3"};
    run.identity = "2026-12-24T04:10:00-4242";
  }

  // Call it once the test has set up `run`, the board and any failing output. The LogFile lives
  // only for this call, but it writes into `log_file`, which the test reads afterwards.
  int Run() {
    // The host's local time stands still.
    LogFile log(log_file, waits, 4242, run.log_file);
    return RunUnattended(run, waits, {out, err, diff, nullptr, &log}, board);
  }

  FakeFileCalls board;
  UnattendedRun run;
  // Members rather than locals of Run(), so that a test can make one of them fail before the run
  // and read what reached it after.
  StringOutput out, err, diff, log_file;
  // Waiting adds to the elapsed time but leaves the local time alone: a run that waits one second
  // ends "after 1.000 seconds" in a line still stamped 04:10:00.
  FakeHost waits;
};

// The number in brackets is the one Run() gives the LogFile, and the stamp is the host's fixed
// time. The line feed is added here, so the constants below go without one.
std::string Logged(const std::string& line) {
  return "2026/12/24 04:10:00 [4242] " + line + "\n";
}

// Matches the arguments set in LoggedRun's constructor. The argument with an equals sign is
// expected in quotes, the plain words are not.
const std::string kStarted =
    "dabrin 1.0.0 started as run 2026-12-24T04:10:00-4242: --days 14 '--log-file=night.log' DIR1 "
    "DIR9 DIR3";
const std::string kDir9 = "dabrin: DIR9: File not found while opening it";
// The two lines are those read from kOld; the new listing has one.
const std::string kDir1 = "DIR1: 2 lines, 1 ZIP entry, 1 date change; replaced, backup DIR1.BAK";
const std::string kDir3 = "DIR3: 2 lines, 1 ZIP entry, 1 date change; replaced, backup DIR3.BAK";

// DIR9 is named second but logged first: its failure is told when it is met, while DIR1 and DIR3
// get their lines once they are replaced. The one failure makes the status 1, although the other
// two listings are done.
TEST(UnattendedLog, TheLogFileGetsEveryLineBetweenAFirstAndALastLineQuietOrNot) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    LoggedRun night;
    night.run.quiet = quiet;
    EXPECT_EQ(1, night.Run());
    const std::string totals = "3 listings: 2 replaced, 1 failed; 2 date changes";
    EXPECT_EQ(Logged(kStarted) + Logged(kDir9) + Logged(kDir1) + Logged(kDir3) +
                  Logged("dabrin 1.0.0 ended after 0.000 seconds: " + totals),
              night.log_file.str());
    // Quiet empties standard output only; the failure still reaches standard error, and the log
    // file is the same either way.
    EXPECT_EQ(quiet ? "" : kDir1 + "\n" + kDir3 + "\n" + totals + "\n", night.out.str());
    EXPECT_EQ(kDir9 + "\n", night.err.str());
  }
}

// Listings missing one after another: one line on standard error in the
// place of the first, in a dry run too; the log file has each one's line.
TEST(UnattendedLog, ListingsMissingInARowAreOneLineAndEachHasItsLineInTheLogFile) {
  // Six listings are missing: M1 has the line, which leaves five to count. They have no directory
  // in their names, hence "the current directory", and the hint points to the log file because
  // this run keeps one.
  const std::string missing =
      "dabrin: M1: File not found while opening it; the same for 5 more listings in the current "
      "directory (the log file names each)\n";
  for (const bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run ? "dry run" : "run");
    LoggedRun night;
    night.run.dry_run = dry_run;
    night.run.listings = {"DIR1", "M1", "M2", "M3", "M4", "M5", "M6", "DIR3"};
    EXPECT_EQ(1, night.Run());
    // A dry run reports on standard error, in one stream with the failures, so the shared line
    // must stand between DIR1 and DIR3. A real run splits the two kinds between its outputs.
    const std::string shown = "2 lines, 1 ZIP entry, 1 date change; dry run, would be replaced\n";
    const std::string totals = "8 listings: 2 " + std::string(dry_run ? "shown" : "replaced") +
                               ", 6 failed; 2 date changes\n";
    if (dry_run) {
      EXPECT_EQ("DIR1: " + shown + missing + "DIR3: " + shown + totals, night.err.str());
      EXPECT_EQ(kOld, night.board.Contents("DIR1"));
    } else {
      EXPECT_EQ(kDir1 + "\n" + kDir3 + "\n" + totals, night.out.str());
      EXPECT_EQ(missing, night.err.str());
      EXPECT_EQ(kNew, night.board.Contents("DIR1"));
    }
    std::string each;
    for (const char* listing : {"M1", "M2", "M3", "M4", "M5", "M6"})
      each += Logged("dabrin: " + std::string(listing) + ": File not found while opening it");
    // Searched for as one string, so the six lines must follow each other in the order named, with
    // nothing between them.
    EXPECT_NE(std::string::npos, night.log_file.str().find(each)) << night.log_file.str();
  }
}

// The held DIR3 fails at its rename after the one second allowed by `wait_seconds`. Its date
// change was never put in place, so the totals say 0 date changes.
TEST(UnattendedLog, TheLastLineGivesTheTimeTheRunWaitedAndTheTotalsOfOneListing) {
  LoggedRun night;
  night.run.listings = {"DIR3"};
  night.run.arguments = {"--days", "14", "--wait=1", "DIR3"};
  night.run.wait_seconds = 1;
  night.board.Hold("DIR3");
  EXPECT_EQ(1, night.Run());
  EXPECT_EQ(
      Logged("dabrin 1.0.0 started as run 2026-12-24T04:10:00-4242: --days 14 '--wait=1' DIR3") +
          Logged("dabrin: DIR3: Failed Attempt At Renaming it: held by another program "
                 "for 1 second") +
          Logged("dabrin 1.0.0 ended after 1.000 seconds: "
                 "1 listing: 0 replaced, 1 failed; 0 date changes"),
      night.log_file.str());
}

// No listing is opened, so the missing DIR9, still in `run.listings`, does not spoil the status.
// The log file keeps its first and last lines, the last without totals.
TEST(UnattendedLog, ZeroDaysLogsThatNothingWasDone) {
  LoggedRun night;
  night.run.days = 0;
  night.run.arguments = {"--days", "0", "DIR1"};
  EXPECT_EQ(0, night.Run());
  const std::string nothing = "--days 0: nothing to re-date; no listing was read or written";
  EXPECT_EQ(nothing + "\n", night.out.str());
  EXPECT_EQ(Logged("dabrin 1.0.0 started as run 2026-12-24T04:10:00-4242: --days 0 DIR1") +
                Logged(nothing) + Logged("dabrin 1.0.0 ended after 0.000 seconds"),
            night.log_file.str());
  EXPECT_EQ(kOld, night.board.Contents("DIR1"));
}

// A failed write ends the run: the listings replaced before it stay
// replaced, the others are left as they were and named, and the failure is
// told wherever it can still be written.
TEST(UnattendedLog, AFailedWriteOfAnyOutputEndsTheRunWithStatusOne) {
  // Follows the totals only where listings were left undone. A write that fails once both are
  // replaced leaves the totals as they would have been.
  const std::string stopped = "; stopped by a write error";
  const struct {
    const char* what;
    // Writes are counted from 1, and a log line is one write: failing from the third keeps the
    // started line and DIR9's, and loses the rest.
    std::function<void(LoggedRun&)> fail;
    bool dry_run;
    std::string out;
    std::string err;
    std::string log_end;  // the log file's last lines
    bool replaced;        // DIR1 and DIR3
  } cases[] = {
      {"standard output full once both listings are replaced",
       [](LoggedRun& night) { night.out.FailFromWrite(1, ENOSPC); }, false, "",
       kDir9 + "\ndabrin: write error: No space left on device\n",
       Logged("dabrin: write error: No space left on device") +
           Logged("dabrin 1.0.0 ended after 0.000 seconds: "
                  "3 listings: 2 replaced, 1 failed; 2 date changes"),
       true},
      {"standard error closed at the first failure, DIR1 passed and DIR3 not begun",
       [](LoggedRun& night) { night.err.FailFromWrite(1, EPIPE); }, false,
       "DIR1: not done\nDIR3: not done\n"
       "3 listings: 0 replaced, 1 failed, 2 not done; 0 date changes" +
           stopped + "\n",
       "",
       Logged("dabrin: write error: Broken pipe") + Logged("DIR1: not done") +
           Logged("DIR3: not done") +
           Logged("dabrin 1.0.0 ended after 0.000 seconds: "
                  "3 listings: 0 replaced, 1 failed, 2 not done; 0 date changes" +
                  stopped),
       false},
      {"the log file failing at its first line, before anything is touched",
       [](LoggedRun& night) { night.log_file.FailFromWrite(1, EIO); }, false,
       "DIR1: not done\nDIR9: not done\nDIR3: not done\n"
       "3 listings: 0 replaced, 0 failed, 3 not done; 0 date changes" +
           stopped + "\n",
       "dabrin: night.log: write error: Input/output error\n", "", false},
      {"the log file failing once both listings are replaced",
       [](LoggedRun& night) { night.log_file.FailFromWrite(3, ENOSPC); }, false,
       kDir1 + "\n" + kDir3 + "\n3 listings: 2 replaced, 1 failed; 2 date changes\n",
       kDir9 + "\ndabrin: night.log: write error: No space left on device\n",
       Logged(kStarted) + Logged(kDir9), true},
      {"a dry run's diff into a full disk",
       [](LoggedRun& night) { night.diff.FailFromWrite(1, ENOSPC); }, true, "",
       "dabrin: write error: No space left on device\n"
       "DIR1: not done\nDIR9: not done\nDIR3: not done\n"
       "3 listings: 0 shown, 0 failed, 3 not done; 0 date changes" +
           stopped + "\n",
       Logged("DIR3: not done") +
           Logged("dabrin 1.0.0 ended after 0.000 seconds: "
                  "3 listings: 0 shown, 0 failed, 3 not done; 0 date changes" +
                  stopped),
       false},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.what);
    LoggedRun night;
    night.run.dry_run = failure.dry_run;
    failure.fail(night);
    EXPECT_EQ(1, night.Run());
    EXPECT_EQ(failure.out, night.out.str());
    EXPECT_EQ(failure.err, night.err.str());
    EXPECT_TRUE(night.log_file.str().ends_with(failure.log_end)) << night.log_file.str();
    for (const char* listing : {"DIR1", "DIR3"}) {
      // DIR1 and DIR3 share one outcome in each case. Where standard error fails at DIR9, DIR1 has
      // been passed but not yet replaced, so it keeps its old text, and its work file must be gone
      // too.
      EXPECT_EQ(failure.replaced ? kNew : kOld, night.board.Contents(listing)) << listing;
      EXPECT_FALSE(night.board.Exists(std::string(listing) + ".###")) << listing;
    }
  }
}

}  // namespace
}  // namespace dabrin
