#pragma once

#include <optional>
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
// `listing_path`, when given, is the listing to re-date instead of the one
// dabrin.cfg names.
int RunProgram(Screen& screen, Console& console, Clock& clock,
               const std::optional<std::string>& listing_path = std::nullopt);

}  // namespace dabrin
