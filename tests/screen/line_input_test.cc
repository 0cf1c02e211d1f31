/*
 * Feeds ReadLine a script of key codes and checks both the line it returns and the echo it leaves
 * on the screen. Enter or a line feed returns the line, while Ctrl-C or running out of keys ends
 * the call with an exception. Several tests leave Enter out on purpose, so that the screen can be
 * examined as the last key left it, before the cursor moves to the next row.
 */
#include "screen/line_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_console.h"
#include "support/screen_texts.h"

namespace dabrin {
namespace {

constexpr int kEnter = 13;
constexpr int kLineFeed = 10;
constexpr int kBackspace = 8;
constexpr int kDelete = 127;
constexpr int kCtrlC = 3;
// Keys that are not characters have negative codes, which keeps them apart from the bytes 0 to
// 255.
constexpr int kCursorUp = -72;

// Meant for ASCII text: where char is signed, a byte above 127 would become a negative code, like
// a cursor key. The case for such bytes therefore lists them as integers.
std::vector<int> Keys(std::string_view typed, std::vector<int> then = {}) {
  std::vector<int> keys(typed.begin(), typed.end());
  keys.insert(keys.end(), then.begin(), then.end());
  return keys;
}

TEST(LineInput, EditingKeys) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    std::string line;
  };
  const Case cases[] = {
      {"Enter ends the line", Keys("14", {kEnter}), "14"},
      {"line feed ends it too", Keys("14", {kLineFeed}), "14"},
      {"Enter alone", {kEnter}, ""},
      {"blanks are kept", Keys(" 1 4 ", {kEnter}), " 1 4 "},
      {"Backspace removes the last character", Keys("12", {kBackspace, '3', kEnter}), "13"},
      {"Delete works as Backspace", Keys("12", {kDelete, kDelete, '7', kEnter}), "7"},
      {"Backspace on an empty line does nothing", {kBackspace, '5', kEnter}, "5"},
      {"cursor keys and control bytes are ignored",
       {'1', kCursorUp, -80, 9, 27, 1, 0, '4', kEnter},
       "14"},
      {"bytes above 127 are characters", {0xB1, 0xE9, kEnter}, "\xB1\xE9"},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.MoveCursor(19, 1);
    FakeConsole console(screen, c.keys);
    EXPECT_EQ(c.line, ReadLine(screen, console)) << c.name;
    // RowText drops blanks at the end of a row, so they are cut from the expected line too: " 1 4
    // " is compared as " 1 4". For an empty line the search gives npos, which plus one is 0, and
    // nothing is left.
    EXPECT_EQ(std::string(c.line).erase(c.line.find_last_not_of(' ') + 1), screen.RowText(19))
        << c.name;
    EXPECT_EQ(20, screen.CursorRow()) << c.name;
    EXPECT_EQ(1, screen.CursorColumn()) << c.name;
    EXPECT_EQ(0, console.beeps()) << c.name;
  }
}

TEST(LineInput, EchoesAfterTheQuestionInTheCurrentColours) {
  Screen screen;
  screen.MoveCursor(19, 1);
  screen.SetTextColour(14, 0);
  screen.PrintText("Number of days to remain unchanged? ", false);
  screen.PrintText("? ", false);
  FakeConsole console(screen, Keys("14", {kEnter}));
  EXPECT_EQ("14", ReadLine(screen, console));
  EXPECT_EQ(std::string(kDaysQuestion) + " 14", screen.RowText(19));
  // The two prints take 36 and 2 columns, so the answer starts in column 39.
  EXPECT_EQ((Cell{'1', 14}), screen.At(19, 39));
  EXPECT_EQ((Cell{'4', 14}), screen.At(19, 40));
}

TEST(LineInput, BackspaceBlanksTheEchoInTheCurrentColours) {
  Screen screen;
  screen.SetTextColour(14, 0);
  FakeConsole console(screen, Keys("abc", {kBackspace}));
  EXPECT_THROW(ReadLine(screen, console), InputEnded);
  EXPECT_EQ("ab", screen.RowText(1));
  // The erased cell holds a blank in attribute 14, which the row's text alone would not show.
  EXPECT_EQ((Cell{' ', 14}), screen.At(1, 3));
  EXPECT_EQ(3, screen.CursorColumn());
}

TEST(LineInput, AtTheLimitAFurtherCharacterIsRefusedWithABeep) {
  Screen screen;
  std::vector<int> keys(kLineInputLimit, 'a');
  keys.insert(keys.end(), {'b', 'c', kBackspace, 'd', 'e', kEnter});
  FakeConsole console(screen, keys);
  const std::string line = ReadLine(screen, console);
  EXPECT_EQ(std::string(kLineInputLimit - 1, 'a') + "d", line);
  // One beep each for b and c at the full line; Backspace then makes room for d, and e is refused
  // with the third.
  EXPECT_EQ(3, console.beeps());
  // 255 characters from column 1 fill three rows and 15 columns of a fourth.
  EXPECT_EQ(std::string(14, 'a') + "d", screen.RowText(4));
  EXPECT_EQ(5, screen.CursorRow());
}

// Backspace over a wrapped line: the character before column 1 stands in
// column 80 of the row above, and one in column 80 leaves the cursor pending.
TEST(LineInput, BackspaceAcrossTheRowEnd) {
  struct Case {
    const char* name;
    int start_row;
    std::vector<int> keys;
    int row;
    std::string row_text;
    // Shows whether the wrapped character was erased: 0 once c is gone, 1 where y was typed in its
    // place.
    int next_row_text_length;
  };
  // Fills columns 1 to 78, so that a is echoed in column 79, b in column 80, and c wraps to column
  // 1 of the next row.
  const std::string before = std::string(78, ' ');
  const Case cases[] = {
      {"back from column 1 to column 80", 5, Keys("abc", {kBackspace, kBackspace}), 5, before + "a",
       0},
      {"back from the pending column", 5, Keys("ab", {kBackspace}), 5, before + "a", 0},
      {"retyped after going back", 5, Keys("abc", {kBackspace, kBackspace, 'x', 'y'}), 5,
       before + "ax", 1},
      // On row 24 the wrap scrolled the screen, so the echo moved up a row.
      {"back after the wrap scrolled", 24, Keys("abc", {kBackspace, kBackspace}), 23, before + "a",
       0},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.MoveCursor(c.start_row, 79);
    FakeConsole console(screen, c.keys);
    EXPECT_THROW(ReadLine(screen, console), InputEnded) << c.name;
    EXPECT_EQ(c.row_text, screen.RowText(c.row)) << c.name;
    EXPECT_EQ(static_cast<std::size_t>(c.next_row_text_length), screen.RowText(c.row + 1).size())
        << c.name;
  }
}

TEST(LineInput, ErasedCharactersAreGoneFromTheLineAfterAWrap) {
  Screen screen;
  screen.MoveCursor(5, 79);
  FakeConsole console(screen, Keys("abc", {kBackspace, kBackspace, 'x', 'y', kEnter}));
  // The two Backspaces remove c and b; x then takes column 80 and y wraps to row 6.
  EXPECT_EQ("axy", ReadLine(screen, console));
  EXPECT_EQ("y", screen.RowText(6));
  EXPECT_EQ(7, screen.CursorRow());
}

TEST(LineInput, EnterInThePendingColumnMovesDownOnce) {
  Screen screen;
  screen.MoveCursor(5, 79);
  FakeConsole console(screen, Keys("ab", {kEnter}));
  EXPECT_EQ("ab", ReadLine(screen, console));
  // After b in column 80 the wrap is still pending. Carrying it out and then moving down for Enter
  // as well would end on row 7.
  EXPECT_EQ(6, screen.CursorRow());
  EXPECT_EQ(1, screen.CursorColumn());
}

TEST(LineInput, CtrlCBreaksOff) {
  Screen screen;
  FakeConsole console(screen, Keys("14", {kCtrlC, kEnter}));
  // The Enter that follows is not reached, so "14" is not returned as an answer.
  EXPECT_THROW(ReadLine(screen, console), BreakPressed);
}

TEST(LineInput, EndOfInputPropagates) {
  Screen screen;
  FakeConsole console(screen, Keys("14"));
  EXPECT_THROW(ReadLine(screen, console), InputEnded);
  EXPECT_EQ("14", screen.RowText(1));
}

}  // namespace
}  // namespace dabrin
