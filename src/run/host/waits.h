#pragma once

#include <chrono>

#include "terminal/signals.h"

namespace dabrin {

// How an unattended run waits and learns that a signal asked it to stop:
// ThrowIfStopped and Sleep throw SignalStop once one has. Now is the time
// its waits are measured by.
class Waits {
 public:
  virtual ~Waits() = default;
  virtual void ThrowIfStopped() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  virtual std::chrono::steady_clock::time_point Now() = 0;
};

// The process's signals and the steady clock.
class SignalWaits : public Waits {
 public:
  void ThrowIfStopped() override { watch_.ThrowIfStopped(); }
  void Sleep(std::chrono::milliseconds duration) override { watch_.Sleep(duration); }
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }

 private:
  SignalWatch watch_;
};

}  // namespace dabrin
