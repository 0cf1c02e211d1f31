#pragma once

#include <stdexcept>

namespace dabrin {

// Thrown once SIGTERM, SIGHUP, SIGQUIT or SIGINT asked the run to stop: by
// the console of the dialogue and by the waits of an unattended run. The
// run ends at once, leaving every listing it has not replaced as it was.
class SignalStop : public std::runtime_error {
 public:
  explicit SignalStop(int signal_number)
      : std::runtime_error("signal"), signal_number_(signal_number) {}
  int signal_number() const { return signal_number_; }

 private:
  int signal_number_;
};

}  // namespace dabrin
