/*
 * Sends real signals to the test process and checks how SignalWatch records them, ends a sleep and
 * throws SignalStop. A watch holds the process's signal handlers while it lives, so each one is
 * kept to a scope and is gone before the next is made.
 */
#include "terminal/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "terminal/signal_stop.h"

namespace dabrin {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Sends `signal_number` to the process after `delay`, from another thread.
class DelayedSignal {
 public:
  DelayedSignal(int signal_number, milliseconds delay)
      : thread_([=] {
          std::this_thread::sleep_for(delay);
          kill(getpid(), signal_number);
        }) {}
  // Waits until the signal has been sent, so it cannot arrive after the watch is gone, when
  // SIGTERM's default action would end the process.
  ~DelayedSignal() { thread_.join(); }

 private:
  std::thread thread_;
};

// Returns the time really slept, also when a stop cut it short; stopped_by keeps its value when
// there was none.
milliseconds SleepFor(SignalWatch& watch, milliseconds duration, int* stopped_by) {
  const auto start = steady_clock::now();
  try {
    watch.Sleep(duration);
  } catch (const SignalStop& stop) {
    *stopped_by = stop.signal_number();
  }
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
}

TEST(SignalWatch, EachStopSignalIsRecordedAndThrown) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    SCOPED_TRACE(signal_number);
    SignalWatch watch;
    EXPECT_EQ(0, watch.PendingStop());
    EXPECT_NO_THROW(watch.ThrowIfStopped());
    // raise returns after the handler has run, so the record can be read at once.
    raise(signal_number);
    EXPECT_EQ(signal_number, watch.PendingStop());
    EXPECT_TRUE(watch.AnyPending());
    try {
      watch.ThrowIfStopped();
      ADD_FAILURE() << "no SignalStop";
    } catch (const SignalStop& stop) {
      EXPECT_EQ(signal_number, stop.signal_number());
    }
  }
}

TEST(SignalWatch, SleepEndsAtOnceOnAStopSignalOnly) {
  SignalWatch watch;
  int stopped_by = 0;
  {
    DelayedSignal resize(SIGWINCH, milliseconds(50));
    EXPECT_GE(SleepFor(watch, milliseconds(300), &stopped_by), milliseconds(300));
  }
  EXPECT_EQ(0, stopped_by);
  EXPECT_TRUE(watch.TakeResize());
  // Taking the resize also cleared it.
  EXPECT_FALSE(watch.TakeResize());
  // A minute's sleep that a stop did not end would last it out.
  {
    DelayedSignal stop(SIGTERM, milliseconds(50));
    EXPECT_LT(SleepFor(watch, milliseconds(60000), &stopped_by), milliseconds(30000));
  }
  EXPECT_EQ(SIGTERM, stopped_by);
}

TEST(SignalWatch, JobControlSignalsAreCaughtOnlyWhenAsked) {
  struct sigaction action;
  {
    SignalWatch watch;
    // A null new action only reads the one in force.
    sigaction(SIGTSTP, nullptr, &action);
    EXPECT_EQ(SIG_DFL, action.sa_handler);
  }
  SignalWatch watch(SignalWatch::JobControl::kCaught);
  raise(SIGTSTP);  // recorded, the process goes on
  raise(SIGCONT);
  EXPECT_TRUE(watch.TakeSuspend());
  EXPECT_TRUE(watch.TakeContinue());
  EXPECT_FALSE(watch.AnyPending());
}

TEST(SignalWatch, TheHandlersBeforeComeBackAndOnlyOneWatchLives) {
  struct sigaction before;
  sigaction(SIGTERM, nullptr, &before);
  {
    SignalWatch watch;
    EXPECT_THROW(SignalWatch second, std::logic_error);
    struct sigaction during;
    sigaction(SIGTERM, nullptr, &during);
    // Read after the failed second watch, so this also shows that the first one's handler is still
    // in place.
    EXPECT_NE(before.sa_handler, during.sa_handler);
    EXPECT_TRUE(during.sa_flags & SA_RESTART) << "file calls a signal interrupts are made again";
  }
  struct sigaction after;
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(before.sa_handler, after.sa_handler);
  // With the first watch gone, a new one can be made.
  SignalWatch again;
  EXPECT_GE(again.WakeDescriptor(), 0);
}

}  // namespace
}  // namespace dabrin
