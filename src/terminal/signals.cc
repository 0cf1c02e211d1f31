/*
 * Turns signals into flags that ordinary code looks at when it is ready. The handler sets one of
 * four process-wide flags and writes a byte to a pipe, so that a poll on the read end wakes. The
 * constructor clears the flags and opens the pipe before it installs the handlers. Waiting code
 * drains the pipe first and looks at the flags after, so a signal landing in between still leaves
 * its flag or a byte.
 */
#include "terminal/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <iterator>
#include <stdexcept>

#include "terminal/signal_stop.h"

namespace dabrin {
namespace {

using std::chrono::milliseconds;

// SIGTERM, SIGHUP, SIGQUIT and SIGINT stop the run (SIGINT only comes from
// outside: Ctrl-C typed in raw mode is the key 3); the last two only with
// job control.
constexpr int kHandledSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGWINCH, SIGTSTP, SIGCONT};

// Process-wide, because the handler sees nothing else.
volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_suspend = 0;
volatile sig_atomic_t g_continued = 0;
int g_wake_pipe[2] = {-1, -1};  // the handler writes a byte so that poll wakes
bool g_watch_live = false;
// Same index as kHandledSignals; an entry counts only where g_handled is true.
struct sigaction g_previous_actions[std::size(kHandledSignals)] = {};
bool g_handled[std::size(kHandledSignals)] = {};
struct sigaction g_previous_sigpipe = {};

void RecordSignal(int signal_number) {
  // The write below may change errno, which the interrupted code may be about to test.
  const int saved_errno = errno;
  switch (signal_number) {
    case SIGWINCH:
      g_resized = 1;
      break;
    case SIGTSTP:
      g_suspend = 1;
      break;
    case SIGCONT:
      g_continued = 1;
      break;
    default:
      // A later stop signal replaces an earlier one: SIGINT, then SIGTERM, leaves SIGTERM. No Take
      // call clears it, so each later look sees the stop again.
      g_stop_signal = signal_number;
  }
  if (g_wake_pipe[1] >= 0) {
    const char byte = 0;
    // A full pipe fails with EAGAIN, which does no harm: the bytes in it already keep the read end
    // readable.
    [[maybe_unused]] const ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

bool IsJobControl(int signal_number) {
  return signal_number == SIGTSTP || signal_number == SIGCONT;
}

struct sigaction RecordingAction() {
  struct sigaction action = {};
  action.sa_handler = RecordSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  return action;
}

// Several signals before one look count as one.
bool TakeFlag(volatile sig_atomic_t& flag) {
  if (!flag) return false;
  flag = 0;
  return true;
}

}  // namespace

SignalWatch::SignalWatch(JobControl job_control) {
  if (g_watch_live) throw std::logic_error("a second SignalWatch");
  g_watch_live = true;
  for (volatile sig_atomic_t* flag : {&g_stop_signal, &g_resized, &g_suspend, &g_continued})
    *flag = 0;
  // Without a pipe both ends are -1: the handler skips its write and poll ignores the negative
  // descriptor, but the flags still work.
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
  const struct sigaction action = RecordingAction();
  for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) {
    g_handled[i] = job_control == JobControl::kCaught || !IsJobControl(kHandledSignals[i]);
    if (g_handled[i]) sigaction(kHandledSignals[i], &action, &g_previous_actions[i]);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &g_previous_sigpipe);
}

SignalWatch::~SignalWatch() {
  // The old handlers return before the pipe closes, so RecordSignal cannot write to a closed
  // descriptor.
  for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) {
    if (g_handled[i]) sigaction(kHandledSignals[i], &g_previous_actions[i], nullptr);
    g_handled[i] = false;
  }
  sigaction(SIGPIPE, &g_previous_sigpipe, nullptr);
  for (int& end : g_wake_pipe) {
    if (end >= 0) close(end);
    end = -1;
  }
  g_watch_live = false;
}

int SignalWatch::PendingStop() const {
  return g_stop_signal;
}

void SignalWatch::ThrowIfStopped() const {
  const int signal_number = g_stop_signal;
  if (signal_number != 0) throw SignalStop(signal_number);
}

bool SignalWatch::AnyPending() const {
  return g_stop_signal || g_resized || g_suspend || g_continued;
}

bool SignalWatch::TakeResize() {
  return TakeFlag(g_resized);
}

bool SignalWatch::TakeSuspend() {
  return TakeFlag(g_suspend);
}

bool SignalWatch::TakeContinue() {
  return TakeFlag(g_continued);
}

int SignalWatch::WakeDescriptor() const {
  return g_wake_pipe[0];
}

void SignalWatch::DrainWake() {
  char bytes[64];
  while (g_wake_pipe[0] >= 0 && read(g_wake_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

void SignalWatch::Sleep(milliseconds duration) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + duration;
  for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
    ThrowIfStopped();
    struct pollfd wake = {g_wake_pipe[0], POLLIN, 0};
    // Rounded up: with 0.4 ms left, rounding down gives a timeout of 0 and the loop would spin
    // until the end.
    poll(&wake, 1, static_cast<int>(std::chrono::ceil<milliseconds>(end - now).count()));
    // A byte left by SIGWINCH would make every further poll return at once; g_resized stays set
    // for TakeResize.
    DrainWake();
  }
  ThrowIfStopped();
}

void SignalWatch::StopProcess() {
  // The default action, for this one signal: raise stops the process here
  // (in an orphaned process group the kernel discards it and nothing stops).
  struct sigaction stop = {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours;
  sigaction(SIGTSTP, &stop, &ours);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
}

void HeldStopSignals::Hold() {
  // A second save would record the stops as blocked, and Release would then leave them blocked.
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

}  // namespace dabrin
