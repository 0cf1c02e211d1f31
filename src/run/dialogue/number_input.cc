/*
 * Puts a question on the screen and repeats it after each refused line, without limit, until
 * ReadNumber accepts an answer or an exception ends the loop.
 */
#include "run/dialogue/number_input.h"

#include "screen/line_input.h"

namespace dabrin {
namespace {

void PrintRedo(Screen& screen, NumberVerdict verdict) {
  screen.PrintText("", true);
  // A number out of range gets both lines, a malformed one only the second.
  if (verdict == NumberVerdict::Overflow) screen.PrintText("Overflow", true);
  screen.PrintText("Redo from start", true);
}

}  // namespace

std::int16_t InputNumber(std::string_view question, Screen& screen, Console& console) {
  for (;;) {
    screen.PrintText(question, false);
    screen.PrintText("? ", false);
    const NumberReading reading = ReadNumber(ReadLine(screen, console));
    if (reading.verdict == NumberVerdict::Accepted) return reading.value;
    PrintRedo(screen, reading.verdict);
  }
}

}  // namespace dabrin
