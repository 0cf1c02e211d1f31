#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace dabrin {

// Two runs in one test, one at a time, in an order fixed by the test: the
// first runs until it starts the second (from a fake's call, say); the
// second then runs until it ends or waits for something only the first can
// end (a lock the first holds), when the first goes on to its end; then the
// second goes on to its own. The second has a thread of its own, but the two
// never run at the same time, so every run of a test takes the same course.
class TakingTurns {
 public:
  TakingTurns() = default;
  TakingTurns(const TakingTurns&) = delete;
  TakingTurns& operator=(const TakingTurns&) = delete;
  ~TakingTurns() { FirstEnded(); }

  // From the first run: starts `second` and returns once it has ended or
  // waits.
  void StartSecond(std::function<void()> second) {
    std::unique_lock lock(mutex_);
    turn_ = Turn::Second;
    thread_ = std::thread([this, second = std::move(second)] {
      second();
      std::lock_guard done(mutex_);
      turn_ = Turn::Ended;
      changed_.notify_all();
    });
    changed_.wait(lock, [this] { return turn_ != Turn::Second; });
  }

  // From the second run, where it would wait for the first: the first goes
  // on until it ends, and then this returns. Once the first has ended it
  // returns at once.
  void SecondWaits() {
    std::unique_lock lock(mutex_);
    if (first_ended_ || turn_ != Turn::Second) return;
    turn_ = Turn::First;
    changed_.notify_all();
    changed_.wait(lock, [this] { return first_ended_; });
  }

  // From the first run's side, once it has ended: the second runs to its
  // end.
  void FirstEnded() {
    std::unique_lock lock(mutex_);
    first_ended_ = true;
    changed_.notify_all();
    lock.unlock();
    if (thread_.joinable()) thread_.join();
  }

  bool second_started() const { return thread_.joinable() || turn_ == Turn::Ended; }

 private:
  enum class Turn { First, Second, Ended };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  Turn turn_ = Turn::First;
  bool first_ended_ = false;
};

}  // namespace dabrin
