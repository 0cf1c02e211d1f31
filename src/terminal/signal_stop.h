#pragma once

#include <stdexcept>

namespace dabrin {

// Thrown to end a run at once, leaving every listing it has not replaced as
// it was: a signal, or a failed write of the run's own output. Every step of
// a listing passes it on.
class RunStop : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown once SIGTERM, SIGHUP, SIGQUIT or SIGINT asked the run to stop: by
// the console of the dialogue and by the waits of an unattended run. The
// run ends at once, leaving every listing it has not replaced as it was.
class SignalStop : public RunStop {
 public:
  explicit SignalStop(int signal_number) : RunStop("signal"), signal_number_(signal_number) {}
  int signal_number() const { return signal_number_; }

 private:
  int signal_number_;
};

}  // namespace dabrin
