#pragma once

#include <cstdint>
#include <string_view>

namespace dabrin {

enum class NumberVerdict { Accepted, RedoFromStart, Overflow };

struct NumberReading {
  NumberVerdict verdict = NumberVerdict::Accepted;
  std::int16_t value = 0;
};

// Reads a typed answer as one decimal number: sign, digits and a fraction,
// with blanks and tabs allowed anywhere, rounded half to even. An empty line,
// or one with a sign or point but no digit, is 0.
NumberReading ReadNumber(std::string_view line);

}  // namespace dabrin
