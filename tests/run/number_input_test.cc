/*
 * Checks how a typed answer becomes a whole number of days. A table runs ReadNumber alone on
 * single lines; the later tests run InputNumber on a fake console with the keys queued beforehand,
 * then look at the rows, colours and cursor it leaves.
 */
#include "run/dialogue/number_input.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/line_input.h"
#include "support/fake_console.h"

namespace dabrin {
namespace {

// The value is compared for refused lines too and must be 0 there, so that "14 days" does not hand
// back the 14 read so far.
struct AnswerCase {
  const char* line;
  NumberVerdict verdict;
  int value;
};

constexpr NumberVerdict kOk = NumberVerdict::Accepted;
constexpr NumberVerdict kRedo = NumberVerdict::RedoFromStart;
constexpr NumberVerdict kOverflow = NumberVerdict::Overflow;

// A tie goes to the even neighbour: 14.5 gives 14 and 15.5 gives 16, while 2.5001 is past the tie
// and gives 3. So -32768.5 becomes -32768 and is accepted, but 32767.5 becomes 32768 and
// overflows.
const AnswerCase kAnswers[] = {
    // Answers that end the run: zero days.
    {"", kOk, 0},
    {"     ", kOk, 0},
    {"\t \t", kOk, 0},
    {"-", kOk, 0},
    {"+", kOk, 0},
    {".", kOk, 0},
    {"-.", kOk, 0},
    {"0", kOk, 0},
    {"0.4", kOk, 0},
    {"-0.3", kOk, 0},
    {".5", kOk, 0},
    // Blanks and tabs anywhere, signs, rounding half to even.
    {"14", kOk, 14},
    {"   14   ", kOk, 14},
    {"\t14\t", kOk, 14},
    {"+14", kOk, 14},
    {"1 4", kOk, 14},
    {"- 5", kOk, -5},
    {"-5", kOk, -5},
    {"0014", kOk, 14},
    {"14.", kOk, 14},
    {"14.5", kOk, 14},
    {"15.5", kOk, 16},
    {"2.5", kOk, 2},
    {"3.5", kOk, 4},
    {"-2.5", kOk, -2},
    {"2.5000", kOk, 2},
    {"2.5001", kOk, 3},
    {"2.49999", kOk, 2},
    {".6", kOk, 1},
    {"1 4 . 5", kOk, 14},
    // The range of a 16-bit number, after rounding.
    {"32767", kOk, 32767},
    {"-32768", kOk, -32768},
    {"32767.4", kOk, 32767},
    {"-32768.5", kOk, -32768},
    {"32767.5", kOverflow, 0},
    {"40000", kOverflow, 0},
    {"-32769", kOverflow, 0},
    {"99999999999999999999999", kOverflow, 0},
    // Anything else is asked again.
    {"abc", kRedo, 0},
    {"14 days", kRedo, 0},
    {"14,7", kRedo, 0},
    {"1.2.3", kRedo, 0},
    {"+-5", kRedo, 0},
    {"5-", kRedo, 0},
    {"1E1", kRedo, 0},
    {"&HFF", kRedo, 0},
    {"14%", kRedo, 0},
    {"-abc", kRedo, 0},
};

TEST(ReadNumberTest, ReadsEveryAnswerOfTheDaysQuestion) {
  for (const AnswerCase& answer : kAnswers) {
    const NumberReading reading = ReadNumber(answer.line);
    EXPECT_EQ(answer.verdict, reading.verdict) << '"' << answer.line << '"';
    EXPECT_EQ(answer.value, reading.value) << '"' << answer.line << '"';
  }
}

constexpr char kQuestion[] = "Number of days to remain unchanged? ";
// InputNumber adds its own "? " to the question, so the mark shows twice on the screen.
const std::string kAsked = std::string(kQuestion) + "? ";

// A blank row stands between an answer and its message: abc on row 1, its message on row 3. An
// overflow prints two messages, which puts the third question on row 8.
TEST(InputNumberTest, AsksUntilTheLineHoldsANumberInRange) {
  Screen screen;
  FakeConsole console(screen);
  console.Type("abc\r40000\r-7\r");
  EXPECT_EQ(-7, InputNumber(kQuestion, screen, console));
  EXPECT_EQ(kAsked + "abc", screen.RowText(1));
  EXPECT_EQ("", screen.RowText(2));
  EXPECT_EQ("Redo from start", screen.RowText(3));
  EXPECT_EQ(kAsked + "40000", screen.RowText(4));
  EXPECT_EQ("", screen.RowText(5));
  EXPECT_EQ("Overflow", screen.RowText(6));
  EXPECT_EQ("Redo from start", screen.RowText(7));
  EXPECT_EQ(kAsked + "-7", screen.RowText(8));
  EXPECT_EQ(9, screen.CursorRow());
  EXPECT_EQ(1, screen.CursorColumn());
}

// Row 3 holds the message that the refused x brings up; colour 14 on background 0 is stored as
// attribute 14.
TEST(InputNumberTest, PrintsInTheCurrentColours) {
  Screen screen;
  FakeConsole console(screen);
  screen.SetTextColour(14, 0);
  console.Type("x\r1\r");
  EXPECT_EQ(1, InputNumber(kQuestion, screen, console));
  EXPECT_EQ(14, screen.At(1, 1).attribute);
  EXPECT_EQ(14, screen.At(3, 1).attribute);
}

// No Enter follows the 12, so the break itself has to end the wait, and the digits are dropped.
TEST(InputNumberTest, CtrlCBreaksOffTheQuestion) {
  Screen screen;
  FakeConsole console(screen);
  console.Type("12\x03");
  EXPECT_THROW(InputNumber(kQuestion, screen, console), BreakPressed);
}

}  // namespace
}  // namespace dabrin
