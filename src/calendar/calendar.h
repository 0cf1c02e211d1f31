#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dabrin {

// Days counted from 1980-01-01 (day 1); earlier dates are negative.
using DayNumber = std::int16_t;

// The day of a date text that is not accepted: older than every valid day.
inline constexpr DayNumber InvalidDay = -32768;

// Reads MM-DD-YY or MM-DD-YYYY ("-", "/", "." or no separators). Two-digit
// years below 66 are 20YY, the others 19YY. Never fails: a text that is not
// accepted gives InvalidDay.
DayNumber DateToDay(std::string_view text);

// The day as MM-DD-YYYY, or ten "%" for a day outside -29219..31368.
std::string DayToDate(DayNumber day);

}  // namespace dabrin
