/*
 * Carries out an unattended run: re-dates, dry-runs or restores the collected listings one after
 * another and turns the outcome into an exit status. A listing to be replaced is claimed, passed
 * (or its backup found), has its write-back started and is then handed to the board, which is
 * finished after the loop. The failure of one listing goes to the report and the loop goes on. A
 * signal or a failed report write leaves the loop as an exception, stops the board and ends the
 * run.
 */
#include "run/board/unattended_run.h"

#include <memory>
#include <optional>
#include <string>

#include "files/current_directory.h"
#include "files/listing_files.h"
#include "files/open_files.h"
#include "files/path_parts.h"
#include "run/board/board_run.h"
#include "run/board/listing_targets.h"
#include "run/board/restore_targets.h"
#include "run/command/exit_status.h"
#include "run/command/run_identity.h"
#include "run/report/progress_line.h"
#include "run/report/text_output.h"
#include "run/update/commit_gate.h"
#include "run/update/dry_run.h"
#include "run/update/listing_update.h"
#include "run/update/update_failure.h"
#include "terminal/signal_stop.h"

namespace dabrin {
namespace {

class UnattendedRunner {
 public:
  // The fields are built in the order of their declaration, and that order matters: report_ takes
  // progress_, reporting_host_ asks report_ about failed writes, waits_ wraps reporting_host_, and
  // board_ takes waits_, report_ and progress_. On the way out board_ goes first, while all it was
  // given still exists.
  UnattendedRunner(const UnattendedRun& run, RunHost& host, const UnattendedOutput& output,
                   FileCalls& calls)
      : run_(run),
        output_(output),
        calls_(calls),
        cutoff_day_(CutoffDay(host.TodayDateText(), run.days)),
        identity_(run.identity.empty() ? ThisRunIdentity() : run.identity),
        progress_(run.quiet ? nullptr : output.progress),
        report_(run, output, progress_),
        reporting_host_(host, [this] { report_.ThrowIfWriteFailed(); }),
        waits_(reporting_host_),
        board_(run, calls, waits_, report_, progress_) {}

  int Run() {
    const auto started = waits_.Now();
    report_.Started(identity_);
    const int status = RunListings();
    // RunListings turns a stop into a status, so the elapsed time is reported for a stopped run
    // too. An exception of another kind would pass this line by.
    report_.Ended(std::chrono::duration_cast<std::chrono::milliseconds>(waits_.Now() - started));
    return status;
  }

 private:
  int RunListings() {
    // --restore takes no days: it has its own work.
    if (run_.days == 0 && !run_.restore) {
      report_.NothingToDo();
      return report_.ExitStatus();
    }
    try {
      const ListingTargets targets = CollectTargets(calls_, run_, ProcessEnvironment);
      Count(targets);
      // Chosen once from all the listings before the loop, so that each of them is judged against
      // the same run.
      if (run_.restore) restore_run_ = RunToUndo(calls_, run_, targets.listings);
      for (std::size_t i = 0; i < targets.listings.size(); ++i) {
        waits_.ThrowIfStopped();
        const ListingTarget& target = targets.listings[i];
        progress_.Listing(i + 1, targets.listings.size(), target.shown);
        // The order of the tests matters: a target that cannot be a listing fails in a dry run
        // too, and a dry run is done before a restore is considered.
        if (const auto why = WhyNotAListing(target)) {
          report_.Failed(target.shown, *why);
        } else if (run_.dry_run) {
          DryRun(target);
        } else if (const auto left = WhyNotRestored(target)) {
          report_.LeftAsItIs(target.shown, *left);
        } else {
          Update(target);
        }
      }
      // Update tells held failures only once a listing has passed, so those of listings after the
      // last passed one may still be waiting here.
      report_.TellHeldFailures();
      board_.Finish();
    } catch (const SignalStop& stop) {
      board_.Stop();
      report_.Stopped("stopped by signal " + std::to_string(stop.signal_number()));
      // The signal decides the status, whatever failures the report has counted: signal 15 gives
      // 128 + 15 = 143.
      return kExitSignalBase + stop.signal_number();
    } catch (const OutputFailed& failure) {
      report_.WriteFailed(failure);
      board_.Stop();
      report_.Stopped("stopped by a write error");
      return kExitStopped;
    }
    return report_.ExitStatus();
  }

  void Count(const ListingTargets& targets) {
    std::vector<std::string> listings;
    for (const ListingTarget& target : targets.listings)
      listings.push_back(target.shown);
    report_.CountListings(listings);
    for (const std::string& warning : targets.warnings)
      report_.Warning(warning);
    for (const TargetFailure& failure : targets.failures)
      report_.TargetFailed(failure.text, failure.listings);
  }

  void Update(const ListingTarget& target) {
    // Taken before the claim, so that the time handed to the board covers the claim and the pass.
    const auto started = waits_.Now();
    std::optional<PassedListing> passed = Prepared(target);
    // Prepared has already reported the failure.
    if (!passed) return;
    report_.TellHeldFailures();
    board_.Add(std::move(*passed), started);
  }

  // Over several listings a restore leaves those whose backup the run it
  // undoes did not make.
  std::optional<std::string> WhyNotRestored(const ListingTarget& target) {
    // Empty for a re-date and for a restore of one listing named alone; neither leaves a listing
    // out here.
    if (!restore_run_) return std::nullopt;
    return WhyLeft(calls_, target, *restore_run_);
  }

  // The listing claimed and passed, or for a restore its backup found; its
  // failure is logged.
  std::optional<PassedListing> Prepared(const ListingTarget& target) {
    const UpdateKind kind = run_.restore ? UpdateKind::Restore : UpdateKind::Redate;
    // The stop check given to the claim throws, so a signal during these steps is caught in
    // RunListings and not logged as a failure of this listing.
    Stepped<ClaimedListing> claimed = ClaimedListing::Claim(
        {calls_, progress_, [this] { waits_.ThrowIfStopped(); }},
        {target.shown, target.path, cutoff_day_, kind, Layout(), target.other_names, run_.verbose,
         identity_, run_.keep, run_.generation, target.status});
    if (!claimed) return Failed(target, claimed.failure);
    // Only a listing named by dabrin.cfg makes the current directory the
    // board's, whose leftovers may be swept.
    if (kind == UpdateKind::Redate && target.from_config) Sweep(*claimed.state);
    // Either step takes the claim over by move, so the claim must not be used after this line;
    // that is why the sweep comes before it.
    Stepped<PassedListing> passed = kind == UpdateKind::Restore
                                        ? std::move(*claimed.state).FindBackup()
                                        : std::move(*claimed.state).Pass();
    // An unchanged listing has nothing to write back. A write-back that cannot start is turned
    // into a failed step, its state dropped, so that the one test below reports both kinds of
    // failure.
    if (passed && !passed.state->unchanged()) {
      if (std::optional<UpdateFailure> failure = passed.state->StartWriteback()) {
        passed.failure = std::move(*failure);
        passed.state.reset();
      }
    }
    if (!passed) return Failed(target, passed.failure);
    return std::move(passed.state);
  }

  // The failure names the listing's files as its update does.
  std::nullopt_t Failed(const ListingTarget& target, const UpdateFailure& failure) {
    const ReplacementNames names(ResolveListingPath(calls_, target.path));
    report_.Failed(target.shown, failure.text, UpdateNames(names));
    // Prepared hands this straight on as its own empty result.
    return std::nullopt;
  }

  Rewrap Layout() const { return run_.rewrap_all ? Rewrap::All : Rewrap::Dated; }

  void Sweep(ClaimedListing& listing) {
    for (const std::string& name : DeleteAtSignFiles(calls_, listing.OwnFiles()))
      report_.Deleted(name);
  }

  void DryRun(const ListingTarget& target) {
    PassCounters counters;
    BufferedDiff diff(output_.diff);
    std::optional<DateChangeLines> lines;
    // Without verbose the lines stay empty, and DryRunListing gets a null pointer in their place.
    if (run_.verbose) lines.emplace(calls_, target.shown, DirectoryOf(target.path));
    const std::optional<UpdateFailure> failure = Guarded(target.shown, [&] {
      counters = DryRunListing(
          calls_, target.shown, target.path, cutoff_day_, progress_,
          [this] { waits_.ThrowIfStopped(); }, diff, lines ? &*lines : nullptr, Layout());
      // Reached only when the pass came to its end; a pass that throws skips this flush.
      diff.Flush();
    });
    if (failure) {
      report_.Failed(target.shown, failure->text);
      return;
    }
    report_.DryRunShown(target.shown, counters, diff.wrote());
    if (lines) report_.DateChanges(target.shown, *lines);
  }

  // The runner holds references to the run, the output and the file calls, so the caller must keep
  // them alive until Run returns.
  const UnattendedRun& run_;
  const UnattendedOutput& output_;
  FileCalls& calls_;
  DayNumber cutoff_day_;
  std::string identity_;
  // For a restore over several listings: the run whose backups it puts back.
  std::optional<RunToRestore> restore_run_;
  ProgressLine progress_;
  UnattendedReport report_;
  // The run stops once a line of its report could not be written.
  HostStoppingAlso reporting_host_;
  // Every look for a stop, and every wait, lets the signals held back for a
  // group's renames through first.
  GroupStops waits_;
  BoardRun board_;
};

}  // namespace

int RunUnattended(const UnattendedRun& run, RunHost& host, const UnattendedOutput& output,
                  FileCalls& calls) {
  // Done before the runner exists, so that the raised limit holds from the first listing claimed.
  RaiseOpenFilesLimit();
  UnattendedRunner runner(run, host, output, calls);
  return runner.Run();
}

}  // namespace dabrin
