#pragma once

#include <signal.h>

#include <utility>

#include "run/replace_listing.h"
#include "run/stop_checked.h"

namespace dabrin {

// Holds back SIGTERM, SIGHUP, SIGQUIT and SIGINT around the rename that
// replaces a listing; a stop that came before is reported by `check`.
class SignalCommitGate : public CommitGate {
 public:
  explicit SignalCommitGate(StopCheck check) : check_(std::move(check)) {}
  void Close() override;
  void Open() override;

 private:
  StopCheck check_;
  sigset_t saved_ = {};
};

}  // namespace dabrin
