#pragma once

#include <string>

namespace dabrin {

// Where a run takes today's date from.
class Clock {
 public:
  virtual ~Clock() = default;
  // Today's date as MM-DD-YYYY.
  virtual std::string TodayDateText() = 0;
};

// The system clock's local date (TZ).
class SystemClock : public Clock {
 public:
  std::string TodayDateText() override;
};

}  // namespace dabrin
