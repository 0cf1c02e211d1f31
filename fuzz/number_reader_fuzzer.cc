// Holds the days question's number reader against the rule for a typed
// answer, written out plainly here: every line is accepted with its value,
// asked again ("Redo from start") or out of range ("Overflow").

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "run/command/number_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace dabrin::fuzz {
namespace {

[[noreturn]] void Fail(const char* broken, std::string_view line) {
  std::fprintf(stderr, "number reader: %s (line \"%.*s\")\n", broken, static_cast<int>(line.size()),
               line.data());
  std::abort();
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A sign, whole digits, then a point and fraction digits, blanks and tabs
// left out; leading zeros of the whole part are gone.
struct Decimal {
  bool negative = false;
  std::string whole;
  std::string fraction;
};

bool ParseDecimal(std::string_view line, Decimal& number) {
  std::string text;
  for (char c : line) {
    if (c != ' ' && c != '\t') text += c;
  }
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) number.negative = text[at++] == '-';
  while (at < text.size() && IsDigit(text[at]))
    number.whole += text[at++];
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && IsDigit(text[at]))
      number.fraction += text[at++];
  }
  number.whole.erase(0, number.whole.find_first_not_of('0'));
  return at == text.size();
}

// Rounds half to even; a whole part of more than six digits is out of range
// whatever follows, so it stands as a million.
long Rounded(const Decimal& number) {
  long whole = number.whole.size() > 6 ? 1'000'000 : std::stol("0" + number.whole);
  std::string_view fraction = number.fraction;
  if (fraction.empty() || fraction[0] < '5') return whole;
  bool beyond_half = fraction[0] > '5' || fraction.find_first_not_of('0', 1) != std::string::npos;
  return beyond_half || whole % 2 == 1 ? whole + 1 : whole;
}

void CheckLine(std::string_view line) {
  const NumberReading reading = ReadNumber(line);
  Decimal number;
  if (!ParseDecimal(line, number)) {
    if (reading.verdict != NumberVerdict::RedoFromStart) Fail("not a number: Redo", line);
    return;
  }
  long value = number.negative ? -Rounded(number) : Rounded(number);
  if (value < -32768 || value > 32767) {
    if (reading.verdict != NumberVerdict::Overflow) Fail("out of range: Overflow", line);
    return;
  }
  if (reading.verdict != NumberVerdict::Accepted) Fail("a number in range is accepted", line);
  if (reading.value != value) Fail("the accepted value is the rounded number", line);
}

}  // namespace
}  // namespace dabrin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dabrin::fuzz::CheckLine(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
