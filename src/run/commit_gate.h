#pragma once

#include <signal.h>

#include <utility>

#include "files/listing_files.h"
#include "run/stop_checked.h"

namespace dabrin {

// Where a replacement becomes final. Signals that stop the run are held back
// from Close to Open, so that a stop comes either before the rename, and the
// listing stays as it was, or after it, and the run finishes.
class CommitGate {
 public:
  virtual ~CommitGate() = default;
  // Holds back the signals that stop the run; throws SignalStop, holding
  // nothing back, when one has arrived already.
  virtual void Close() = 0;
  virtual void Open() = 0;
  // The work file has just become the listing.
  virtual void Renamed() {}
  // Throws SignalStop when a stop has arrived: asked during the long steps
  // before the rename (a copy of the listing).
  virtual void ThrowIfStopped() {}
};

// Holds back SIGTERM, SIGHUP, SIGQUIT and SIGINT around the rename that
// replaces a listing; a stop that came before is reported by `check`.
// Once the work file has become the listing, its name is claimed again for
// this run, so that another run started meanwhile still finds this one at
// work; `renamed_work_file` is null where the work file is not what takes
// the listing's place.
class SignalCommitGate : public CommitGate {
 public:
  SignalCommitGate(StopCheck check, WorkFile* renamed_work_file)
      : check_(std::move(check)), work_file_(renamed_work_file) {}
  void Close() override;
  void Open() override;
  void ThrowIfStopped() override { check_(); }
  void Renamed() override {
    if (work_file_ != nullptr) work_file_->ClaimNameAgain();
  }

 private:
  StopCheck check_;
  WorkFile* work_file_;
  sigset_t saved_ = {};
};

}  // namespace dabrin
