#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "terminal/signals.h"

namespace dabrin {

// A moment of the local clock, as the log file writes it.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Where a run takes today's date from.
class Clock {
 public:
  virtual ~Clock() = default;
  // Today's date as MM-DD-YYYY.
  virtual std::string TodayDateText() = 0;
};

// Where the log file's times come from.
class LogClock {
 public:
  virtual ~LogClock() = default;
  virtual LocalTime LocalNow() = 0;
};

// The world an unattended run lives in, in one place: how it learns that a
// signal asked it to stop (ThrowIfStopped and Sleep throw SignalStop once one
// has), how it waits, the steady time its waits are measured by, today's
// date and the local time of its log lines. Tests give a fake.
class RunHost : public Clock, public LogClock {
 public:
  virtual void ThrowIfStopped() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  virtual std::chrono::steady_clock::time_point Now() = 0;
};

// The system's clocks (TZ for the local ones), alone: the dialogue's console
// keeps its own watch of the signals.
class SystemClock : public Clock, public LogClock {
 public:
  std::string TodayDateText() override;
  LocalTime LocalNow() override;
};

// The process's signals and the system's clocks.
class SystemHost : public RunHost {
 public:
  void ThrowIfStopped() override { watch_.ThrowIfStopped(); }
  void Sleep(std::chrono::milliseconds duration) override { watch_.Sleep(duration); }
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  std::string TodayDateText() override { return clock_.TodayDateText(); }
  LocalTime LocalNow() override { return clock_.LocalNow(); }

 private:
  SignalWatch watch_;
  SystemClock clock_;
};

// A host that is another's, for a host that changes how it stops or waits
// and leaves the rest as it is.
class ForwardingHost : public RunHost {
 public:
  explicit ForwardingHost(RunHost& inner) : inner_(inner) {}
  void ThrowIfStopped() override { inner_.ThrowIfStopped(); }
  void Sleep(std::chrono::milliseconds duration) override { inner_.Sleep(duration); }
  std::chrono::steady_clock::time_point Now() override { return inner_.Now(); }
  std::string TodayDateText() override { return inner_.TodayDateText(); }
  LocalTime LocalNow() override { return inner_.LocalNow(); }

 protected:
  RunHost& inner() { return inner_; }

 private:
  RunHost& inner_;
};

// A run's host whose stop check also asks `also` (which throws RunStop to end
// the run: a failed write of the run's report ends it as a signal does).
class HostStoppingAlso : public ForwardingHost {
 public:
  HostStoppingAlso(RunHost& host, std::function<void()> also)
      : ForwardingHost(host), also_(std::move(also)) {}
  void ThrowIfStopped() override {
    inner().ThrowIfStopped();
    also_();
  }
  void Sleep(std::chrono::milliseconds duration) override {
    ThrowIfStopped();
    inner().Sleep(duration);
  }

 private:
  std::function<void()> also_;
};

}  // namespace dabrin
