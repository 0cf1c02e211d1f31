#include "run/update/commit_gate.h"

namespace dabrin {

void HeldStopSignals::Hold() {
  if (held_) return;
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT, SIGINT})
    sigaddset(&stops, signal_number);
  pthread_sigmask(SIG_BLOCK, &stops, &saved_);
  held_ = true;
}

void HeldStopSignals::Release() {
  if (!held_) return;
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  held_ = false;
}

// While they are held, no stop can have been seen since they were.
void GroupStops::HoldForRename() {
  if (held_.held() && waits_.Now() - held_since_ < kLongestHold) return;
  held_.Release();
  held_.Hold();
  held_since_ = waits_.Now();
  try {
    waits_.ThrowIfStopped();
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
