#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "run/command/command_line.h"
#include "run/host/run_host.h"
#include "run/report/progress_line.h"
#include "run/report/unattended_report.h"
#include "run/update/commit_gate.h"
#include "run/update/replacement_batch.h"

namespace dabrin {

// The replacement of a board's listings once each has been passed. They are
// replaced in batches of up to kGroupListings listings (fewer where the
// limit of open files leaves room for fewer) or kGroupBytes bytes, or what
// was passed in kGroupTime, so that the listings share the disk's waits. A
// listing that another program holds is tried again once a second after the
// others, until --wait is over; it keeps no file open while it waits.
class BoardRun : private BatchReport {
 public:
  BoardRun(const UnattendedRun& run, FileCalls& calls, GroupStops& waits, UnattendedReport& report,
           ProgressLine& progress);

  // A passed listing, whose pass began at `started`; one that came out as it
  // was is reported unchanged at once.
  void Add(PassedListing listing, std::chrono::steady_clock::time_point started);
  // Replaces the last group and waits for the held listings.
  void Finish();
  // After a stop: the listings not replaced are left as they were.
  void Stop();

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // A listing another program held at its last attempt, since `since`.
  struct HeldListing {
    PassedListing listing;
    TimePoint since;
  };

  void TellOfLeases(const PassedListing& listing);
  bool GroupIsFull() const;
  void ReplaceGroup();
  void Replace(std::vector<HeldListing> listings);
  void NotReplacedAfterAll(NotReplaced not_replaced, TimePoint since);
  void RetryHeldListings();
  void ShowHeldListings();
  void GiveUp(const PassedListing& listing, const std::string& why);
  void Replaced(ReplacedListing& listing, const std::vector<OtherName>& others) override;
  void ReportLateUploads(const std::string& shown, const std::string& note);
  void ReportOtherNames(const ReplacedListing& listing, const std::vector<OtherName>& others);
  void Unchanged(const PassedListing& listing) override;
  void Failed(const std::string& shown, const UpdateFailure& failure,
              const ReplacementNames& names) override;

  const UnattendedRun& run_;
  GroupStops& waits_;
  UnattendedReport& report_;
  ProgressLine& progress_;
  std::size_t group_listings_;
  ReplacementBatch batch_;
  // Passed, waiting for their replacement.
  std::vector<PassedListing> group_;
  TimePoint group_started_;
  std::vector<HeldListing> held_;
  bool told_of_leases_ = false;
};

}  // namespace dabrin
