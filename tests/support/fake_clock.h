#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "run/host/run_host.h"
#include "terminal/signal_stop.h"

namespace dabrin {

// The date texts of a run in order; the last one stays.
class FixedClock : public Clock {
 public:
  explicit FixedClock(std::vector<std::string> dates = {"12-23-2026"}) : dates_(std::move(dates)) {}
  std::string TodayDateText() override {
    const std::string date = dates_[std::min(next_, dates_.size() - 1)];
    ++next_;
    return date;
  }

 private:
  std::vector<std::string> dates_;
  std::size_t next_ = 0;
};

// An unattended run's host: the dates of FixedClock, a local time that
// stands, waits on a clock that moves only when the run sleeps, and a stop
// that arrives when a test says so.
class FakeHost : public RunHost {
 public:
  explicit FakeHost(std::vector<std::string> dates = {"12-23-2026"}) : dates_(std::move(dates)) {}
  std::string TodayDateText() override { return dates_.TodayDateText(); }
  LocalTime LocalNow() override { return {2026, 12, 24, 4, 10, 0}; }
  void ThrowIfStopped() override {
    ++stop_checks_;
    if (stop_at_check_ > 0 && stop_checks_ >= stop_at_check_) throw SignalStop(stop_signal_);
  }
  void Sleep(std::chrono::milliseconds duration) override {
    ThrowIfStopped();
    now_ += duration;
    slept_ += duration;
    if (on_sleep_) on_sleep_(slept_);
  }
  std::chrono::steady_clock::time_point Now() override { return now_; }

  // SIGTERM (or `signal_number`) at the n-th stop check from now on.
  void StopAtCheck(int n, int signal_number = 15) {
    stop_at_check_ = stop_checks_ + n;
    stop_signal_ = signal_number;
  }
  // Runs after every sleep, given the time slept in all.
  void OnSleep(std::function<void(std::chrono::milliseconds)> action) {
    on_sleep_ = std::move(action);
  }
  std::chrono::milliseconds slept() const { return slept_; }
  int stop_checks() const { return stop_checks_; }

 private:
  FixedClock dates_;
  std::chrono::steady_clock::time_point now_{};
  std::chrono::milliseconds slept_{0};
  std::function<void(std::chrono::milliseconds)> on_sleep_;
  int stop_checks_ = 0;
  int stop_at_check_ = 0;
  int stop_signal_ = 15;
};

}  // namespace dabrin
