/*
 * Blocks four stop signals in the calling thread while a listing is renamed, and afterwards
 * restores the mask saved before.
 */
#include "run/commit_gate.h"

namespace dabrin {

void SignalCommitGate::Close() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT, SIGINT})
    sigaddset(&stops, signal_number);
  pthread_sigmask(SIG_BLOCK, &stops, &saved_);
  try {
    // Checked only after blocking; the other way round, a stop could arrive unnoticed between the
    // two.
    check_();
  } catch (...) {
    Open();
    throw;
  }
}

void SignalCommitGate::Open() {
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace dabrin
