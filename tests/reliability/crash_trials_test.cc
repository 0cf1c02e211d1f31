// dabrin killed with SIGKILL, or stopped with SIGTERM, at random moments of the
// listing pass and of the replacement, trial after trial on the same board:
// whatever the moment, the listing's name holds a complete listing, the old
// one or the new one, and the next run goes on from whatever the killed one
// left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dabrin_process.h"
#include "support/test_board.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// Every file call of a trial waits this long, so that the pass (some twenty
// reads and writes) and the replacement (an fsync, the backup's erase, a link,
// a rename and the directory's fsync) each span several of these steps.
constexpr long kSlowCallMicroseconds = 2000;
constexpr int kTrialsPerWindow = 150;
constexpr std::size_t kSampleCopies = 1000;  // a listing of about 2.7 MB
constexpr std::uint32_t kDefaultSeed = 20261222;
constexpr int kCalibrationRuns = 3;

// DABRIN_CRASH_SEED picks other moments; the seed is printed either way.
std::uint32_t TrialSeed() {
  const char* text = std::getenv("DABRIN_CRASH_SEED");
  return text != nullptr ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10))
                         : kDefaultSeed;
}

// What the killed runs left, over all trials.
struct TrialTally {
  int old_listing = 0;
  int old_listing_with_backup = 0;  // killed between the backup's link and the rename
  int new_listing = 0;
  int run_ended_first = 0;  // exited, not killed
};

// A window of moments, counted from the start of a run.
struct KillWindow {
  microseconds from;
  microseconds to;
};

class CrashTrials : public testing::Test {
 protected:
  CrashTrials() : old_listing_(RepeatedSample(kSampleCopies)), board_(old_listing_) {}

  PipedRunOptions TrialRun() const {
    PipedRunOptions options;
    options.directory = board_.path();
    options.screens = screens_;
    options.file_calls.slow_call_microseconds = kSlowCallMicroseconds;
    options.file_calls.interruptible_calls = interruptible_calls_;
    return options;
  }

  // Runs to their end give the new listing and the moment at which the
  // replacement links the backup: the middle of the replacement.
  void SetUp() override {
    std::vector<microseconds> links;
    for (int run = 0; run < kCalibrationRuns; ++run) {
      links.push_back(MomentOfBackupLink());
      if (HasFatalFailure()) return;
      new_listing_ = ReadFileBytes(board_.listing());
      RestoreOldListing();
    }
    ASSERT_NE(old_listing_, new_listing_);
    std::sort(links.begin(), links.end());
    backup_link_ = links[links.size() / 2];
  }

  microseconds MomentOfBackupLink() {
    const auto start = Clock::now();
    PipedDabrin run(TrialRun());
    while (!fs::exists(NewBackup()) && !fs::exists(board_.backup()) && !run.Ended())
      std::this_thread::sleep_for(microseconds(50));
    const auto linked = Clock::now();
    const RunEnd end = run.Wait();
    EXPECT_TRUE(end.exited && end.exit_code == 0) << "a run without a kill must succeed";
    return std::chrono::duration_cast<microseconds>(linked - start);
  }

  // The previous listing's second name until the backup takes it over.
  fs::path NewBackup() const { return board_.path() / "DIR1.BAK.###"; }

  void RestoreOldListing() {
    WriteFileBytes(board_.listing(), old_listing_);
    fs::remove(board_.backup());
    fs::remove(NewBackup());
  }

  // Before the link: an fsync and the backup's erase; after it: the rename
  // and the directory's fsync.
  KillWindow PassWindow() const {
    return {microseconds(0), backup_link_ - microseconds(3 * kSlowCallMicroseconds)};
  }
  KillWindow ReplacementWindow() const {
    return {backup_link_ - microseconds(3 * kSlowCallMicroseconds),
            backup_link_ + microseconds(2 * kSlowCallMicroseconds)};
  }

  void RunTrials(const KillWindow& window, int signal_number = SIGKILL) {
    const std::uint32_t seed = TrialSeed();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(window.from.count(), window.to.count());
    TrialTally tally;
    for (int trial = 0; trial < kTrialsPerWindow && !HasFatalFailure(); ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial) + " of seed " + std::to_string(seed));
      SignalOneRun(microseconds(moment(random)), signal_number, tally);
    }
    std::cout << "crash trials (seed " << seed << "): " << kTrialsPerWindow << " times "
              << strsignal(signal_number) << ", " << tally.old_listing << " left the old listing ("
              << tally.old_listing_with_backup << " of them with its backup linked), "
              << tally.new_listing << " the new one, " << tally.run_ended_first
              << " runs ended by themselves\n";
    FinishOnLeftovers();
  }

  void SignalOneRun(microseconds moment, int signal_number, TrialTally& tally) {
    PipedDabrin run(TrialRun());
    std::this_thread::sleep_until(Clock::now() + moment);
    run.Kill(signal_number);
    const RunEnd end = run.Wait();
    const bool finished = end.exited && end.exit_code == 0;
    if (end.exited) ++tally.run_ended_first;
    if (signal_number == SIGTERM) {
      ExpectStoppedCleanly(end, finished);
    } else if (signal_number == SIGWINCH || end.exited) {
      // A new window size stops nothing; a kill that came too late found the
      // run done.
      EXPECT_TRUE(finished) << "exit " << end.exit_code << ", signal " << end.signal << "; "
                            << WhatTheRunLeft();
    }
    CheckWhatIsLeft(tally);
    if (signal_number == SIGTERM && !finished) {
      EXPECT_FALSE(fs::exists(board_.work_file())) << "a stopped run removes its work file";
    }
  }

  // A run that SIGTERM reaches in time stops with the old listing; one past
  // the point of no return finishes the replacement. Before dabrin takes the
  // signal over, and after it gives it back on its way out, the signal kills
  // it: the listing is then whichever the run had come to.
  void ExpectStoppedCleanly(const RunEnd& end, bool finished) {
    const bool stopped = end.exited && end.exit_code == 128 + SIGTERM;
    EXPECT_TRUE(finished || stopped || end.signal == SIGTERM)
        << "exit " << end.exit_code << ", signal " << end.signal << "; " << WhatTheRunLeft();
    if (finished) {
      EXPECT_EQ(new_listing_, ReadFileBytes(board_.listing()));
    } else if (stopped) {
      EXPECT_EQ(old_listing_, ReadFileBytes(board_.listing()));
    }
  }

  // The board's names and the last screen the run showed, for a run that
  // ended in a way no moment of the signal explains.
  std::string WhatTheRunLeft() const {
    std::string text = "the board holds:";
    for (const std::string& name : board_.Names())
      text += " " + name;
    // Each screen goes out as its 25 rows of text.
    const std::string screens = ReadFileBytes(screens_);
    std::size_t start = screens.size();
    for (int row = 0; row <= 25 && start > 0; ++row)
      start = screens.rfind('\n', start - 1);
    start = start == std::string::npos ? 0 : start + 1;
    return text + "\nthe last screen:\n" + screens.substr(start);
  }

  void CheckWhatIsLeft(TrialTally& tally) {
    ASSERT_TRUE(fs::is_regular_file(board_.listing())) << "the listing's name is missing";
    const std::string listing = ReadFileBytes(board_.listing());
    if (listing == new_listing_) {
      ++tally.new_listing;
      // Killed between the two renames, the old listing still stands under
      // its second name, for the next run to make it the backup.
      const fs::path old_kept = fs::exists(board_.backup()) ? board_.backup() : NewBackup();
      EXPECT_EQ(old_listing_, ReadFileBytes(old_kept)) << "the old listing is kept";
      // A run killed before its end may leave its work file's name to the
      // old listing, which it swapped names with, or claimed by an empty
      // file; the next run deletes either.
      const fs::path work_file = board_.work_file();
      EXPECT_TRUE(!fs::exists(work_file) || ReadFileBytes(work_file).empty() ||
                  fs::equivalent(work_file, old_kept))
          << "the work file became the listing";
      RestoreOldListing();
      return;
    }
    ASSERT_EQ(old_listing_.size(), listing.size()) << "the listing is neither old nor new";
    ASSERT_TRUE(listing == old_listing_) << "the listing is neither old nor new";
    ++tally.old_listing;
    EXPECT_FALSE(fs::exists(board_.backup())) << "the backup changes only with the listing";
    if (fs::exists(NewBackup())) {
      ++tally.old_listing_with_backup;
      EXPECT_EQ(old_listing_, ReadFileBytes(NewBackup()));
    }
  }

  // A run after all those kills starts from the work file and backup they
  // left and replaces the listing.
  void FinishOnLeftovers() {
    const RunEnd end = RunPipedDabrin(TrialRun());
    EXPECT_TRUE(end.exited && end.exit_code == 0);
    EXPECT_EQ(new_listing_, ReadFileBytes(board_.listing()));
    EXPECT_EQ(old_listing_, ReadFileBytes(board_.backup()));
    EXPECT_FALSE(fs::exists(board_.work_file()));
  }

  bool interruptible_calls_ = false;
  std::string old_listing_;
  std::string new_listing_;
  TestBoard board_;
  ScopedTempDir scratch_;
  fs::path screens_ = scratch_ / "screens";  // what the last trial showed
  microseconds backup_link_{0};
};

TEST_F(CrashTrials, AKillDuringThePassLeavesACompleteListing) {
  RunTrials(PassWindow());
}

TEST_F(CrashTrials, AKillDuringTheReplacementLeavesACompleteListing) {
  RunTrials(ReplacementWindow());
}

TEST_F(CrashTrials, ASigtermAtAnyMomentStopsTheRunOrLetsItFinish) {
  RunTrials({PassWindow().from, ReplacementWindow().to}, SIGTERM);
}

// On a network or FUSE file system a signal can interrupt a file call that a
// local disk never gives up, opening or examining a file among them. Such a
// signal must not end the run in any other way than on a local disk.
class InterruptibleCrashTrials : public CrashTrials {
 protected:
  InterruptibleCrashTrials() { interruptible_calls_ = true; }
};

TEST_F(InterruptibleCrashTrials, ASigtermDuringAnyFileCallStopsTheRunOrLetsItFinish) {
  RunTrials({PassWindow().from, ReplacementWindow().to}, SIGTERM);
}

// The sysop resizing the terminal window over SSH while the listing lies on
// such a file system.
TEST_F(InterruptibleCrashTrials, ANewWindowSizeDuringAnyFileCallLeavesTheRunToFinish) {
  RunTrials({PassWindow().from, ReplacementWindow().to}, SIGWINCH);
}

}  // namespace
}  // namespace dabrin
