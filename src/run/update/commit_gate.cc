#include "run/update/commit_gate.h"

namespace dabrin {

// While they are held, no stop can have been seen since they were.
void GroupStops::HoldForRename() {
  if (held_.held() && inner().Now() - held_since_ < kLongestHold) return;
  held_.Release();
  held_.Hold();
  held_since_ = inner().Now();
  try {
    inner().ThrowIfStopped();
  } catch (...) {
    held_.Release();
    throw;
  }
}

void SignalCommitGate::Close() {
  if (group_ != nullptr) {
    group_->HoldForRename();
    return;
  }
  held_.Hold();
  try {
    check_();
  } catch (...) {
    held_.Release();
    throw;
  }
}

void SignalCommitGate::Open() {
  held_.Release();
}

}  // namespace dabrin
