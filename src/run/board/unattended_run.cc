#include "run/board/unattended_run.h"

#include <memory>
#include <optional>
#include <string>

#include "files/current_directory.h"
#include "files/listing_files.h"
#include "files/path_parts.h"
#include "run/board/board_run.h"
#include "run/board/listing_targets.h"
#include "run/command/exit_status.h"
#include "run/report/progress_line.h"
#include "run/report/text_output.h"
#include "run/update/commit_gate.h"
#include "run/update/dry_run.h"
#include "run/update/listing_update.h"
#include "terminal/signal_stop.h"

namespace dabrin {
namespace {

// A writer that waited for a listing's lock is looked at this often, for as
// long as --wait allows.
constexpr auto kWriterMoment = std::chrono::milliseconds(100);
constexpr int kWriterMomentsPerSecond = 10;

// The run's waits, which also end the run once a line of its report could
// not be written: a failed write stops it as a signal does.
class ReportingWaits : public Waits {
 public:
  ReportingWaits(Waits& waits, const UnattendedReport& report) : waits_(waits), report_(report) {}
  void ThrowIfStopped() override {
    waits_.ThrowIfStopped();
    report_.ThrowIfWriteFailed();
  }
  void Sleep(std::chrono::milliseconds duration) override {
    ThrowIfStopped();
    waits_.Sleep(duration);
  }
  std::chrono::steady_clock::time_point Now() override { return waits_.Now(); }

 private:
  Waits& waits_;
  const UnattendedReport& report_;
};

class UnattendedRunner {
 public:
  UnattendedRunner(const UnattendedRun& run, Clock& clock, const UnattendedOutput& output,
                   FileCalls& calls, Waits& waits)
      : run_(run),
        output_(output),
        calls_(calls),
        cutoff_day_(CutoffDay(clock.TodayDateText(), run.days)),
        progress_(run.quiet ? nullptr : output.progress),
        report_(run, output, progress_),
        reporting_waits_(waits, report_),
        waits_(reporting_waits_),
        board_(run, calls, waits_, report_, progress_) {}

  int Run() {
    const auto started = waits_.Now();
    report_.Started();
    const int status = RunListings();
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
      for (std::size_t i = 0; i < targets.listings.size(); ++i) {
        waits_.ThrowIfStopped();
        progress_.Listing(i + 1, targets.listings.size(), targets.listings[i].shown);
        Process(targets.listings[i]);
      }
      board_.Finish();
    } catch (const SignalStop& stop) {
      board_.Stop();
      report_.Stopped("stopped by signal " + std::to_string(stop.signal_number()));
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

  void Process(const ListingTarget& target) {
    if (const auto why = WhyNotAListing(calls_, target.path)) {
      report_.Failed(target.shown, *why);
      return;
    }
    if (run_.dry_run) {
      DryRun(target);
      return;
    }
    const auto started = waits_.Now();
    const UpdateKind kind = run_.restore ? UpdateKind::Restore : UpdateKind::Redate;
    UpdateSettings settings{target.shown, target.path, cutoff_day_, DirectorySync::ByCaller, kind};
    settings.pause = [this] { waits_.Sleep(kWriterMoment); };
    settings.writer_moments = run_.wait_seconds * kWriterMomentsPerSecond;
    settings.open_writer_moments = kWriterMomentsPerSecond;
    settings.other_names = target.other_names;
    settings.tell_date_changes = run_.verbose;
    settings.rewrap = run_.rewrap_all ? Rewrap::All : Rewrap::Dated;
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
      if (!update->unchanged()) update->StartWriteback();
    });
    if (!ready) return;
    if (update->unchanged()) {
      update->Discard();
      report_.Unchanged(update->shown(), update->counters());
      if (DateChangeLines* lines = update->date_change_lines())
        report_.DateChanges(update->shown(), *lines);
      return;
    }
    board_.Add(std::move(update), started);
  }

  void Sweep(ListingUpdate& update) {
    for (const std::string& name : DeleteAtSignFiles(calls_, update.OwnFiles()))
      report_.Deleted(name);
  }

  void DryRun(const ListingTarget& target) {
    PassCounters counters;
    BufferedDiff diff(output_.diff);
    std::optional<DateChangeLines> lines;
    if (run_.verbose) lines.emplace(calls_, target.shown, DirectoryOf(target.path));
    const bool shown = FailingAlone(target.shown, nullptr, report_, [&] {
      counters = DryRunListing(
          calls_, target.shown, target.path, cutoff_day_, progress_,
          [this] { waits_.ThrowIfStopped(); }, diff, lines ? &*lines : nullptr,
          run_.rewrap_all ? Rewrap::All : Rewrap::Dated);
      diff.Flush();
    });
    if (!shown) return;
    report_.DryRunShown(target.shown, counters, diff.wrote());
    if (lines) report_.DateChanges(target.shown, *lines);
  }

  const UnattendedRun& run_;
  const UnattendedOutput& output_;
  FileCalls& calls_;
  DayNumber cutoff_day_;
  ProgressLine progress_;
  UnattendedReport report_;
  ReportingWaits reporting_waits_;
  // Every look for a stop, and every wait, lets the signals held back for a
  // group's renames through first.
  GroupStops waits_;
  BoardRun board_;
};

}  // namespace

int RunUnattended(const UnattendedRun& run, Clock& clock, const UnattendedOutput& output,
                  FileCalls& calls, Waits& waits) {
  UnattendedRunner runner(run, clock, output, calls, waits);
  return runner.Run();
}

}  // namespace dabrin
