#pragma once

#include <signal.h>

#include <utility>

#include "files/listing_files.h"
#include "run/replace_listing.h"
#include "run/stop_checked.h"

namespace dabrin {

// Holds back SIGTERM, SIGHUP, SIGQUIT and SIGINT around the rename that
// replaces a listing; a stop that came before is reported by `check`.
// Once the work file has become the listing, its name is claimed again for
// this run, so that another run started meanwhile still finds this one at
// work.
class SignalCommitGate : public CommitGate {
 public:
  SignalCommitGate(StopCheck check, WorkFile& work_file)
      : check_(std::move(check)), work_file_(work_file) {}
  void Close() override;
  void Open() override;
  void Renamed() override { work_file_.ClaimNameAgain(); }

 private:
  StopCheck check_;
  WorkFile& work_file_;
  sigset_t saved_ = {};
};

}  // namespace dabrin
