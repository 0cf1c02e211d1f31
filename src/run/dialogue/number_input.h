#pragma once

#include <cstdint>
#include <string_view>

#include "run/command/number_reading.h"
#include "screen/console.h"
#include "screen/screen.h"

namespace dabrin {

// Prints the question and "? ", reads a line and asks again until the line
// holds a number from -32768 to 32767.
std::int16_t InputNumber(std::string_view question, Screen& screen, Console& console);

}  // namespace dabrin
