#pragma once

#include <signal.h>

#include "run/replace_listing.h"
#include "screen/console.h"

namespace dabrin {

// Holds back SIGTERM, SIGHUP, SIGQUIT and SIGINT around the rename that
// replaces a listing; a stop that came before is the console's to report.
class SignalCommitGate : public CommitGate {
 public:
  explicit SignalCommitGate(Console& console) : console_(console) {}
  void Close() override;
  void Open() override;

 private:
  Console& console_;
  sigset_t saved_ = {};
};

}  // namespace dabrin
