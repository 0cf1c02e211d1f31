#pragma once

#include <signal.h>

#include <chrono>

namespace dabrin {

// The process's signal handling for a run, with or without a terminal.
//
// While a SignalWatch lives, SIGTERM, SIGHUP, SIGQUIT and SIGINT ask the run
// to stop (PendingStop, ThrowIfStopped), SIGWINCH tells of a new window size
// and SIGPIPE is ignored, so that a closed pipe or a hung-up terminal shows
// as a failed write. With job control (a console on a terminal), SIGTSTP
// and SIGCONT are caught as well, so that the terminal can be restored
// before the process stops and set up again when it goes on.
//
// The handlers only record the signal and wake the descriptor, with
// SA_RESTART: a file call that a signal interrupts is made again by the
// kernel, while poll still wakes at once, as it is never restarted. The
// destructor puts back the handlers that were there before. Only one
// SignalWatch may live at a time.
class SignalWatch {
 public:
  enum class JobControl { kDefault, kCaught };

  explicit SignalWatch(JobControl job_control = JobControl::kDefault);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The number of the signal that asked the run to stop, or 0.
  int PendingStop() const;
  // Throws SignalStop (screen/console.h) once a signal asked the run to stop.
  void ThrowIfStopped() const;
  // True when any signal is waiting to be acted on: cheap enough for every
  // buffer of a listing pass.
  bool AnyPending() const;
  // Each true once after the signal came: the window's size changed; SIGTSTP
  // asked the process to stop; the process went on after it was stopped.
  bool TakeResize();
  bool TakeSuspend();
  bool TakeContinue();

  // Readable after a signal came: poll it beside the input. DrainWake empties
  // it before the flags are looked at.
  int WakeDescriptor() const;
  void DrainWake();

  // Waits `duration`; a stop signal ends the wait at once with SignalStop.
  // Other signals do not shorten it.
  void Sleep(std::chrono::milliseconds duration);

  // Stops the process as SIGTSTP does by default and returns once it goes on
  // (SIGCONT). The caller restores the terminal first.
  void StopProcess();
};

// SIGTERM, SIGHUP, SIGQUIT and SIGINT held back while signals could break a
// rename in two (an interrupted rename on a network file system).
class HeldStopSignals {
 public:
  HeldStopSignals() = default;
  ~HeldStopSignals() { Release(); }
  HeldStopSignals(const HeldStopSignals&) = delete;
  HeldStopSignals& operator=(const HeldStopSignals&) = delete;

  // Holds them back, unless they are already.
  void Hold();
  // Lets them through: a stop that came meanwhile is seen at the next look.
  void Release();
  bool held() const { return held_; }

 private:
  sigset_t saved_ = {};
  bool held_ = false;
};

}  // namespace dabrin
