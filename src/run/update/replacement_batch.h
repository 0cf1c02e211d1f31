#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "files/file_calls.h"
#include "run/update/commit_gate.h"
#include "run/update/listing_update.h"

namespace dabrin {

// What becomes of each listing of a batch, told as it happens.
class BatchReport {
 public:
  virtual ~BatchReport() = default;
  // Replaced (or restored) and durable; `others` are what became of its
  // other names.
  virtual void Replaced(ReplacedListing& listing, const std::vector<OtherName>& others) = 0;
  // Read again after a change, it needed no new form: left alone.
  virtual void Unchanged(const PassedListing& listing) = 0;
  // A step failed: the listing as it was, or, after its rename, the
  // replacement stands but is not reported replaced.
  virtual void Failed(const std::string& shown, const UpdateFailure& failure,
                      const ReplacementNames& names) = 0;
};

// How a batch waits: `stop` is asked before each work file's sync (a sync in
// flight runs to its end), and, where `stop_after_renames`, also before each
// directory's sync once listings are renamed (else a stop that comes after
// a rename lets the batch finish); `writers` bound the wait for a late
// writer; with `group_stops`, the stop signals are held back once across the
// renames of the batch, else around each rename alone. A stop that comes
// during the catch of a late upload is answered once the catch is done: its
// moments are then waited with `pause_after_stop`, which asks for no stop.
struct BatchWaits {
  StopCheck stop;
  WriterWaits writers;
  GroupStops* group_stops = nullptr;
  bool stop_after_renames = false;
  std::function<void()> pause_after_stop = [] {};
};

// A listing the batch did not replace, for the caller to try again or give
// up: held by another program (its work file closed meanwhile, opened again
// when it is given to the batch again), failed (`cause` where the system
// gave one) or kept changing.
struct NotReplaced {
  PassedListing listing;
  UpdateOutcome outcome;
  std::string cause;
};

// The replacement of passed listings, for the dialogue's one listing and the
// board's groups alike: their work files are synced, all before any rename
// (the first sync then commits the others' metadata along with its own);
// each is committed, and its other names given the new (or restored) listing; the writers
// that wait for their previous listings are looked for once and caught; each directory is synced
// once, and only then is each listing released and reported replaced. A stop leaves the listings
// not yet renamed as they were; the late writers of those renamed are caught all the same, and the
// listings reported, without waiting for anything more; then the stop is passed on.
class ReplacementBatch {
 public:
  ReplacementBatch(FileCalls& calls, BatchWaits waits, BatchReport& report)
      : calls_(calls), waits_(std::move(waits)), report_(report) {}

  std::vector<NotReplaced> Replace(std::vector<PassedListing> listings);

 private:
  // A listing renamed into place in this batch, what became of its other
  // names, and of the catch of its late writer.
  struct Renamed {
    ReplacedListing listing;
    std::vector<OtherName> others;
    std::optional<UpdateFailure> late_failure;
  };

  std::vector<PassedListing> Synced(std::vector<PassedListing> listings);
  void Commit(PassedListing listing, std::vector<Renamed>& renamed,
              std::vector<NotReplaced>& not_replaced);
  WriterWaits HoldingStops(std::exception_ptr& stop, bool& waited) const;
  std::exception_ptr SignalSinceTheLastLook() const;
  void CatchLateWriters(std::vector<Renamed>& renamed, const WriterWaits& writers);
  void Finish(std::vector<Renamed>& renamed, const WriterWaits& writers, bool durable);
  void Release(Renamed& renamed, const WriterWaits& writers,
               const std::optional<UpdateFailure>& directory_failure, bool durable);

  FileCalls& calls_;
  BatchWaits waits_;
  BatchReport& report_;
};

}  // namespace dabrin
