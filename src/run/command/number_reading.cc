/*
 * Reads a decimal number typed by a person into 16 bits: ReadNumber drops blanks, splits off sign
 * and fraction, rounds, and only then checks the range. Blank text counts as 0, so a caller that
 * wants to refuse it must do so first.
 */
#include "run/command/number_reading.h"

#include <cstddef>
#include <string>

#include "listing/listing_text.h"

namespace dabrin {
namespace {

// Beyond this a whole part is out of range whatever its fraction.
constexpr std::int64_t kMagnitudeCap = 1'000'000;

// Blanks go even from between digits, so "1 4" reads as 14.
std::string WithoutBlanksAndTabs(std::string_view line) {
  std::string kept;
  for (char c : line) {
    if (c != ' ' && c != '\t') kept += c;
  }
  return kept;
}

// The parts of "[sign]digits[.digits]" after the blanks are gone.
struct DecimalParts {
  bool negative = false;
  std::string_view whole;
  std::string_view fraction;
};

bool SplitDecimal(std::string_view text, DecimalParts& parts) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    parts.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::size_t i = 0;
  while (i < text.size() && IsDigit(text[i]))
    ++i;
  parts.whole = text.substr(0, i);
  // Either part may be empty: "", "+" and "." all pass and come out as 0.
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  std::size_t j = i + 1;
  while (j < text.size() && IsDigit(text[j]))
    ++j;
  parts.fraction = text.substr(i + 1, j - i - 1);
  return j == text.size();
}

std::int64_t WholeMagnitude(std::string_view digits) {
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Stopping here keeps a long row of digits from overflowing `value`.
    if (value > kMagnitudeCap) return kMagnitudeCap;
  }
  return value;
}

// Rounds to the nearest whole number, a half to the even one.
std::int64_t RoundedMagnitude(const DecimalParts& parts) {
  std::int64_t value = WholeMagnitude(parts.whole);
  if (parts.fraction.empty() || parts.fraction[0] < '5') return value;
  const bool above_half = parts.fraction[0] > '5' ||
                          parts.fraction.substr(1).find_first_not_of('0') != std::string_view::npos;
  // On an exact half only an odd value goes up: 2.5 gives 2, 3.5 gives 4, but 2.51 gives 3.
  if (above_half || value % 2 == 1) ++value;
  return value;
}

}  // namespace

NumberReading ReadNumber(std::string_view line) {
  const std::string text = WithoutBlanksAndTabs(line);
  // The parts are views into `text`, which must outlive them.
  DecimalParts parts;
  if (!SplitDecimal(text, parts)) return {NumberVerdict::RedoFromStart, 0};
  const std::int64_t magnitude = RoundedMagnitude(parts);
  const std::int64_t value = parts.negative ? -magnitude : magnitude;
  // Checked after rounding: 32767.5 becomes 32768 and overflows, while -32768.5 rounds to -32768
  // and fits.
  if (value < -32768 || value > 32767) return {NumberVerdict::Overflow, 0};
  return {NumberVerdict::Accepted, static_cast<std::int16_t>(value)};
}

}  // namespace dabrin
