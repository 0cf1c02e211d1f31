/*
 * Reads the system time anew at each call, so the date follows midnight.
 */
#include "run/host/clock.h"

#include <ctime>

namespace dabrin {

std::string SystemClock::TodayDateText() {
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%Y", &local);
  return text;
}

}  // namespace dabrin
