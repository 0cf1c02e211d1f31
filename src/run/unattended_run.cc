/*
 * Takes the listings of a run one after another, either showing each as a diff or preparing its
 * replacement and handing that to the board, which is finished after the last one. A listing that
 * fails is reported and the loop goes on to the next, while a stop signal leaves the loop as an
 * exception and decides the exit status. One stop-aware wait object is shared by the loop, the
 * updates and the board.
 */
#include "run/unattended_run.h"

#include <memory>
#include <string>

#include "files/listing_files.h"
#include "run/board_run.h"
#include "run/commit_gate.h"
#include "run/dry_run.h"
#include "run/exit_status.h"
#include "run/listing_targets.h"
#include "run/listing_update.h"
#include "run/progress_line.h"
#include "terminal/signal_stop.h"

namespace dabrin {
namespace {

// A writer that waited for a listing's lock is looked at this often, for as
// long as --wait allows.
constexpr auto kWriterMoment = std::chrono::milliseconds(100);
// Has to match kWriterMoment: ten pauses of 100 ms make a second, so a wait of 5 seconds becomes
// 50 moments.
constexpr int kWriterMomentsPerSecond = 10;

class UnattendedRunner {
 public:
  UnattendedRunner(const UnattendedRun& run, Clock& clock, const UnattendedOutput& output,
                   FileCalls& calls, Waits& waits)
      : run_(run),
        output_(output),
        calls_(calls),
        waits_(waits),
        cutoff_day_(CutoffDay(clock.TodayDateText(), run.days)),
        progress_(run.quiet ? nullptr : output.progress),
        report_(run, output, progress_),
        board_(run, calls, waits_, report_, progress_) {}

  int Run() {
    try {
      const ListingTargets targets = CollectTargets(calls_, run_, ProcessEnvironment);
      // Targets that could not be collected count too, so one listing and one failed target make a
      // run of two, which gets a closing line.
      report_.CountListings(targets.listings.size() + targets.failures.size());
      for (const TargetFailure& failure : targets.failures)
        report_.Failed(failure.shown, failure.message);
      for (std::size_t i = 0; i < targets.listings.size(); ++i) {
        waits_.ThrowIfStopped();
        progress_.Listing(i + 1, targets.listings.size(), targets.listings[i].shown);
        Process(targets.listings[i]);
      }
      // Inside the try, so that a stop seen while the board finishes is also answered with the
      // signal's status, such as 130 for signal 2.
      board_.Finish();
    } catch (const SignalStop& stop) {
      board_.Stop();
      report_.Closing("; stopped by signal " + std::to_string(stop.signal_number()));
      return kExitSignalBase + stop.signal_number();
    }
    report_.Closing("");
    return report_.ExitStatus();
  }

 private:
  void Process(const ListingTarget& target) {
    if (run_.dry_run) {
      DryRun(target);
      return;
    }
    const auto started = waits_.Now();
    const UpdateKind kind = run_.restore ? UpdateKind::Restore : UpdateKind::Redate;
    UpdateSettings settings{target.shown, target.path, cutoff_day_, DirectorySync::ByCaller, kind};
    // Sleeping through waits_ first lets through any signals held back for a group's renames.
    settings.pause = [this] { waits_.Sleep(kWriterMoment); };
    settings.writer_moments = run_.wait_seconds * kWriterMomentsPerSecond;
    settings.group_stops = &waits_;
    auto update = std::make_unique<ListingUpdate>(calls_, settings, progress_,
                                                  [this] { waits_.ThrowIfStopped(); });
    const bool ready = FailingAlone(target.shown, update.get(), report_, [&] {
      update->Claim();
      if (kind == UpdateKind::Restore) {
        update->FindBackup();
        return;
      }
      // Only a listing named by dabrin.cfg makes the current directory the
      // board's, whose leftovers may be swept.
      if (target.from_config) Sweep(*update);
      update->Pass();
      // An unchanged listing is discarded below, so no writeback is started for it.
      if (!update->unchanged()) update->StartWriteback();
    });
    if (!ready) return;
    if (update->unchanged()) {
      update->Discard();
      report_.Unchanged(update->shown(), update->counters());
      return;
    }
    // The board owns the update from here on; `started` was taken before the claim, so it covers
    // the preparation as well.
    board_.Add(std::move(update), started);
  }

  void Sweep(ListingUpdate& update) {
    for (const std::string& name : DeleteAtSignFiles(calls_, update.OwnFiles()))
      report_.Deleted(name);
  }

  void DryRun(const ListingTarget& target) {
    PassCounters counters;
    const bool shown = FailingAlone(target.shown, nullptr, report_, [&] {
      counters = DryRunListing(
          calls_, target.shown, target.path, cutoff_day_, progress_,
          [this] { waits_.ThrowIfStopped(); }, output_.diff);
    });
    if (shown) report_.DryRunShown(target.shown, counters);
  }

  const UnattendedRun& run_;
  const UnattendedOutput& output_;
  FileCalls& calls_;
  // Every look for a stop, and every wait, lets the signals held back for a
  // group's renames through first.
  GroupStops waits_;
  // Worked out once at construction, so that a run lasting past midnight uses the same cutoff for
  // each listing.
  DayNumber cutoff_day_;
  ProgressLine progress_;
  UnattendedReport report_;
  // Declared last because it is built from the members above, and so that it is destroyed before
  // them.
  BoardRun board_;
};

}  // namespace

int RunUnattended(const UnattendedRun& run, Clock& clock, const UnattendedOutput& output,
                  FileCalls& calls, Waits& waits) {
  // Returns before the runner exists, so no target is collected and nothing is reported. A restore
  // goes on whatever the number of days.
  if (run.days == 0 && !run.restore) return kExitDone;
  UnattendedRunner runner(run, clock, output, calls, waits);
  return runner.Run();
}

}  // namespace dabrin
