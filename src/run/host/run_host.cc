/*
 * Reads the system time afresh at each call and breaks it into local calendar fields.
 */
#include "run/host/run_host.h"

#include <ctime>

namespace dabrin {
namespace {

std::tm LocalNowTm() {
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

std::string SystemClock::TodayDateText() {
  const std::tm local = LocalNowTm();
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%Y", &local);
  return text;
}

LocalTime SystemClock::LocalNow() {
  const std::tm local = LocalNowTm();
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace dabrin
