#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "run/command/command_line.h"
#include "run/host/waits.h"
#include "run/report/progress_line.h"
#include "run/report/text_output.h"
#include "run/report/unattended_report.h"
#include "run/update/listing_update.h"
#include "terminal/signal_stop.h"

namespace dabrin {

// The message an unattended run logs for the failure being handled.
std::string UnattendedFailureText(const std::exception_ptr& failure, const std::string& shown);

// Runs one step for the listing `shown`: a failure fails that listing alone,
// which stays as it was (the update's work file, if any, deleted), and is
// logged; a signal or a failed write of the run's output stops the run, the
// listing left as it was. True when the step succeeded.
template <typename Step>
bool FailingAlone(const std::string& shown, ListingUpdate* update, UnattendedReport& report,
                  Step step) {
  try {
    step();
    return true;
  } catch (const SignalStop&) {
    if (update != nullptr) update->Discard();
    throw;
  } catch (const OutputFailed&) {
    if (update != nullptr) update->Discard();
    throw;
  } catch (...) {
    const std::string message = UnattendedFailureText(std::current_exception(), shown);
    if (update != nullptr) update->Discard();
    report.Failed(shown, message,
                  update != nullptr ? UpdateNames(update->names()) : std::vector<std::string>{});
    return false;
  }
}

// The replacement of a board's listings once each has been passed. They are
// replaced in groups of up to kGroupListings listings or kGroupBytes bytes,
// or what was passed in kGroupTime: their work files, written with their
// writeback started, are synced, renamed (the stop signals held back once
// for the group's renames), looked at once for writers that wait for their
// previous listings, and each directory synced once, so that the listings
// share the disk's waits. A listing that another program holds is tried
// again once a second after the others, until --wait is over.
class BoardRun {
 public:
  BoardRun(const UnattendedRun& run, FileCalls& calls, Waits& waits, UnattendedReport& report,
           ProgressLine& progress)
      : run_(run), calls_(calls), waits_(waits), report_(report), progress_(progress) {}

  // A passed listing, whose pass began at `started`.
  void Add(std::unique_ptr<ListingUpdate> update, std::chrono::steady_clock::time_point started);
  // Replaces the last group and waits for the held listings.
  void Finish();
  // After a signal: the replaced listings are logged; the others are left as
  // they were.
  void Stop();

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // A listing another program held at its last attempt.
  struct HeldListing {
    std::unique_ptr<ListingUpdate> update;
    TimePoint since;
  };

  // A replaced listing, waiting for the sync of its directory; `failure`
  // says why it is not reported replaced after all.
  struct ReplacedListing {
    std::unique_ptr<ListingUpdate> update;
    std::string failure;
  };

  bool GroupIsFull() const;
  void ReplaceGroup();
  void Attempt(std::unique_ptr<ListingUpdate> update, TimePoint held_since);
  void RetryHeldListings();
  void ShowHeldListings();
  void CatchLateWriters();
  void SyncReplacedDirectories(bool sync = true);
  void LogReplaced(ListingUpdate& update, const std::string& failure);
  void LogOtherNames(ListingUpdate& update);
  void GiveUp(ListingUpdate& update, const std::string& why);

  const UnattendedRun& run_;
  FileCalls& calls_;
  Waits& waits_;
  UnattendedReport& report_;
  ProgressLine& progress_;
  // Passed, waiting for the sync of their work files and their replacement.
  std::vector<std::unique_ptr<ListingUpdate>> group_;
  TimePoint group_started_;
  std::vector<ReplacedListing> replaced_;
  std::vector<HeldListing> held_;
};

}  // namespace dabrin
