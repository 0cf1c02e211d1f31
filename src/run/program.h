#pragma once

#include <string>

#include "screen/console.h"
#include "screen/screen.h"

namespace dabrin {

// Where the run takes today's date from.
class Clock {
 public:
  virtual ~Clock() = default;
  // Today's date as MM-DD-YYYY.
  virtual std::string TodayDateText() = 0;
};

// The system clock's local date.
class SystemClock : public Clock {
 public:
  std::string TodayDateText() override;
};

inline constexpr int kExitDone = 0;
inline constexpr int kExitStopped = 1;
inline constexpr int kExitSignalBase = 128;

// Runs Dabrin once in the current directory, from the splash screen to the
// final screen, and returns the exit status: 0 after the final screen or the
// zero-days exit; 1 after the missing-file or rename-failed screen or a fatal
// stop; 128 + the signal's number when SIGTERM, SIGHUP, SIGQUIT or SIGINT
// ended it.
int RunProgram(Screen& screen, Console& console, Clock& clock);

}  // namespace dabrin
