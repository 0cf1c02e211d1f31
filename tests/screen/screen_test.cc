/*
 * Pins down a text screen as a grid of cells counted from 1, where a cell holds a character and an
 * attribute of foreground + 16 * background. The tests drive a new Screen through cursor moves,
 * prints, frames and blanking, then read it back with At, RowText and the cursor getters. Cursor,
 * colours and cells are one shared state, so the order of calls within a test matters: a colour
 * set after a print must not change what is already there. Much of the printing part turns on
 * column 81, the state after a row is filled, in which the move to the next row is still owed.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace dabrin {
namespace {

// The count must not be negative: the cast would turn -1 into a huge size and the string
// constructor would throw.
std::string Repeat(char character, int count) {
  return std::string(static_cast<std::size_t>(count), character);
}

// `length` characters: `first`, then dashes. (Not "X" + Repeat(...): GCC 12
// warns falsely, -Wrestrict, on "literal" + a temporary string.)
std::string Dashed(char first, int length) {
  std::string text = Repeat('-', length);
  // front() on an empty string is undefined, and the fit tests do pass length 0.
  if (!text.empty()) text.front() = first;
  return text;
}

// Fills each row of the screen with its own label, "row 1" ... "row 25".
void LabelRows(Screen& screen) {
  for (int row = 1; row <= kScreenRows; ++row) {
    screen.MoveCursor(row, 1);
    // Printed without a line end, because one on row 24 or 25 would scroll the labels already
    // written.
    screen.PrintText("row " + std::to_string(row), false);
  }
}

// Lets a test compare both coordinates in one expectation. The column may be 81, one past the last
// cell, after a print that fills its row.
struct Cursor {
  int row;
  int column;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

Cursor CursorOf(const Screen& screen) {
  return {screen.CursorRow(), screen.CursorColumn()};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Cursor.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const Cursor& cursor, std::ostream* out) {
  *out << "(" << cursor.row << ", " << cursor.column << ")";
}

TEST(ScreenModel, StartsBlankInLightGreyOnBlackWithTheCursorHome) {
  const Screen screen;
  EXPECT_EQ(7, screen.CurrentAttribute());
  EXPECT_EQ((Cursor{1, 1}), CursorOf(screen));
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      // ASSERT rather than EXPECT, so that a wrong start state gives one failure and not one for
      // nearly every cell.
      ASSERT_EQ((Cell{' ', 7}), screen.At(row, column)) << row << "," << column;
    }
  }
}

TEST(ScreenModel, ForegroundAloneKeepsTheBackground) {
  Screen screen;
  screen.SetTextColour(15, 1);
  EXPECT_EQ(15 + 16 * 1, screen.CurrentAttribute());
  // With one argument the background 1 set above survives: 11 + 16 = 27. The call after it names
  // background 0, and only that removes it.
  screen.SetTextColour(11);
  EXPECT_EQ(11 + 16 * 1, screen.CurrentAttribute());
  screen.SetTextColour(14, 0);
  EXPECT_EQ(14, screen.CurrentAttribute());
}

TEST(ScreenModel, PrintedCharactersTakeTheCurrentColours) {
  Screen screen;
  screen.SetTextColour(12, 0);
  screen.PrintText("ab", false);
  screen.SetTextColour(10, 0);
  screen.PrintText("c", false);
  EXPECT_EQ((Cell{'a', 12}), screen.At(1, 1));
  EXPECT_EQ((Cell{'b', 12}), screen.At(1, 2));
  EXPECT_EQ((Cell{'c', 10}), screen.At(1, 3));
  // The cell just past the text was not printed to, so it still has the attribute of a new screen.
  EXPECT_EQ((Cell{' ', 7}), screen.At(1, 4));
}

TEST(ScreenModel, ClearScreenBlanksAllRowsInTheCurrentColoursAndHomesTheCursor) {
  Screen screen;
  LabelRows(screen);
  // The colours change after the labels are printed, so the expected 12 + 16 = 28 can come only
  // from the clear, not from the cells it replaces.
  screen.SetTextColour(12, 1);
  screen.ClearScreen();
  EXPECT_EQ((Cursor{1, 1}), CursorOf(screen));
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      ASSERT_EQ((Cell{' ', 12 + 16}), screen.At(row, column)) << row << "," << column;
    }
  }
}

TEST(ScreenModel, RowTextDropsTrailingBlanksOnly) {
  Screen screen;
  screen.MoveCursor(3, 5);
  // Fills columns 5 to 9. RowText starts at column 1, so the four untouched cells show as leading
  // blanks, while the two printed blanks at the end are dropped.
  screen.PrintText("a b  ", false);
  EXPECT_EQ("    a b", screen.RowText(3));
  EXPECT_EQ("", screen.RowText(4));
}

TEST(ScreenModel, MoveCursorKeepsAnOmittedCoordinateAndClampsOutOfRangeOnes) {
  struct Case {
    int row, column;
    Cursor expected;
  };
  // Each coordinate is clamped by itself: (-3, 200) becomes (1, 80). Column 81 is clamped to 80,
  // so a move can't put the cursor in the pending state that a full row leaves.
  const Case cases[] = {
      {5, 31, {5, 31}}, {25, 80, {25, 80}}, {0, 0, {1, 1}}, {26, 81, {25, 80}}, {-3, 200, {1, 80}},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.MoveCursor(c.row, c.column);
    EXPECT_EQ(c.expected, CursorOf(screen)) << c.row << "," << c.column;
  }
  Screen screen;
  screen.MoveCursor(19, 7);
  screen.MoveCursorToColumn(31);
  EXPECT_EQ((Cursor{19, 31}), CursorOf(screen));
  screen.MoveCursorToRow(23);
  EXPECT_EQ((Cursor{23, 31}), CursorOf(screen));
}

// The fit rule: an item that does not fit in the rest of the row starts on the
// next row, unless the cursor is in column 1.
TEST(ScreenPrinting, FitRule) {
  struct Case {
    const char* name;
    int column;
    int length;
    Cursor first_character;
    Cursor after;
  };
  // An item fits when column + length - 1 is at most 80: 19 + 62 - 1 = 80 stays, 63 would need
  // column 81 and moves down whole. From column 1 there is nothing to gain by moving, so 200
  // characters run on as 80 + 80 + 40 and leave the cursor in column 41 of row 7.
  const Case cases[] = {
      {"62 from column 19 fit", 19, 62, {5, 19}, {5, 81}},
      {"63 from column 19 move down", 19, 63, {6, 1}, {6, 64}},
      {"one in column 80 fits", 80, 1, {5, 80}, {5, 81}},
      {"two in column 80 move down", 80, 2, {6, 1}, {6, 3}},
      {"80 from column 1 fit", 1, 80, {5, 1}, {5, 81}},
      {"85 from column 1 start there and wrap", 1, 85, {5, 1}, {6, 6}},
      {"200 from column 1 wrap twice", 1, 200, {5, 1}, {7, 41}},
      {"empty text stays", 40, 0, {5, 40}, {5, 40}},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.MoveCursor(5, c.column);
    const std::string text = Dashed('X', c.length);
    screen.PrintText(text, false);
    EXPECT_EQ(c.after, CursorOf(screen)) << c.name;
    // An empty text writes no character to look for; its case checks only that the cursor stays.
    if (c.length > 0) {
      EXPECT_EQ('X', screen.At(c.first_character.row, c.first_character.column).character)
          << c.name;
    }
  }
}

TEST(ScreenPrinting, PendingColumn81EndsWithTheNextOutput) {
  struct Case {
    const char* name;
    std::string next_text;
    bool line_end;
    Cursor after;
  };
  // The owed move is made once, by the first output that needs it. A line end uses it up and lands
  // on row 6, while "xyz" first goes to row 6 and its own line end then leads to row 7. Empty text
  // without a line end needs no cell, so column 81 remains.
  const Case cases[] = {
      {"a line end moves only once", "", true, {6, 1}},
      {"a character goes to the next row", "x", false, {6, 2}},
      {"a text goes to the next row", "xyz", true, {7, 1}},
      {"an empty text waits", "", false, {5, 81}},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.MoveCursor(5, 1);
    screen.PrintText(Repeat('=', 80), false);
    // The rest of the case means nothing unless the cursor really is pending, hence ASSERT.
    ASSERT_EQ((Cursor{5, 81}), CursorOf(screen)) << c.name;
    screen.PrintText(c.next_text, c.line_end);
    EXPECT_EQ(c.after, CursorOf(screen)) << c.name;
    EXPECT_EQ(Repeat('=', 80), screen.RowText(5)) << c.name;
    EXPECT_EQ(c.next_text, screen.RowText(6)) << c.name;
  }
}

TEST(ScreenPrinting, EightyCharactersAndALineEndLeaveNoEmptyRow) {
  Screen screen;
  screen.MoveCursor(9, 1);
  // The 80 characters leave the cursor in column 81 of row 9, and the line end completes that move
  // instead of adding a second one. Otherwise a full-width rule would be followed by an empty row
  // 10.
  screen.PrintText(Repeat('=', 80), true);
  screen.PrintText("next", true);
  EXPECT_EQ("next", screen.RowText(10));
  EXPECT_EQ((Cursor{11, 1}), CursorOf(screen));
}

TEST(ScreenPrinting, EmptyLineOnlyMovesTheCursor) {
  Screen screen;
  screen.MoveCursor(3, 10);
  screen.PrintText("", true);
  EXPECT_EQ((Cursor{4, 1}), CursorOf(screen));
  EXPECT_EQ("", screen.RowText(3));
}

// A line end on row 24 or 25 scrolls rows 1-24 up by one; row 25 stays.
TEST(ScreenPrinting, LineEndAtTheBottomScrollsRowsOneTo24Only) {
  struct Case {
    const char* name;
    int row;
    int column;
    std::string text;
    bool line_end;
  };
  // Four ways to leave row 24 or 25 downwards, each giving one scroll and a cursor on row 24. By
  // the fit rule "ab" at column 80 needs column 81, and 13 characters from column 70 would end in
  // column 82, so both texts land whole on the fresh row 24.
  const Case cases[] = {
      {"line end on row 24", 24, 1, "", true},
      {"line end on row 25", 25, 1, "", true},
      {"text wrapping past column 80 of row 24", 24, 80, "ab", false},
      {"text that does not fit on row 24", 24, 70, "0123456789abc", false},
  };
  for (const Case& c : cases) {
    Screen screen;
    LabelRows(screen);
    // Differs from the labels' grey, so that the row added by the scroll can be told from the rows
    // moved up.
    screen.SetTextColour(14, 1);
    screen.MoveCursor(c.row, c.column);
    screen.PrintText(c.text, c.line_end);
    EXPECT_EQ(24, screen.CursorRow()) << c.name;
    for (int row = 1; row <= 23; ++row) {
      // After one scroll, row r holds the label of row r + 1; a second scroll would show as r + 2.
      ASSERT_EQ("row " + std::to_string(row + 1), screen.RowText(row).substr(0, 6)) << c.name;
    }
    EXPECT_EQ("row 25", screen.RowText(25)) << c.name;
    // None of the texts reaches column 80 of the new row, so that cell shows the fill of the
    // scroll: a blank of 14 + 16 = 30.
    EXPECT_EQ((Cell{' ', 14 + 16}), screen.At(24, 80)) << c.name;
  }
}

TEST(ScreenPrinting, NewRowAfterScrollingIsBlankInTheCurrentColours) {
  Screen screen;
  LabelRows(screen);
  screen.SetTextColour(10, 0);
  screen.MoveCursor(24, 1);
  screen.PrintText("", true);
  EXPECT_EQ("row 24", screen.RowText(23));
  EXPECT_EQ("", screen.RowText(24));
  // The whole row is checked because RowText can't tell a blank in the new colours from one in the
  // old.
  for (int column = 1; column <= kScreenColumns; ++column) {
    ASSERT_EQ((Cell{' ', 10}), screen.At(24, column));
  }
  EXPECT_EQ((Cursor{24, 1}), CursorOf(screen));
}

TEST(ScreenPrinting, PrintCentredColumns) {
  struct Case {
    int length;
    int first_column;
  };
  // The blanks before the text number (80 - length) / 2, with halves rounded to the even number.
  // Length 1 gives 39.5, so 40 blanks and column 41; length 3 gives 38.5, so 38 blanks and column
  // 39. Always rounding up or down would break some of these cases.
  const Case cases[] = {{1, 41},  {2, 40},  {3, 39},  {5, 39}, {23, 29},
                        {24, 29}, {37, 23}, {38, 22}, {78, 2}, {79, 1}};
  for (const Case& c : cases) {
    Screen screen;
    screen.MoveCursor(7, 1);
    const std::string text = Dashed('<', c.length);
    screen.PrintCentred(text);
    EXPECT_EQ(Repeat(' ', c.first_column - 1) + text, screen.RowText(7)) << c.length;
    // PrintCentred ends the line itself, so callers add no line end of their own.
    EXPECT_EQ((Cursor{8, 1}), CursorOf(screen)) << c.length;
  }
}

TEST(ScreenPrinting, PrintCentredPrintsNothingForEmptyOrOverlongText) {
  for (int length : {0, 80, 81, 200}) {
    Screen screen;
    screen.MoveCursor(7, 1);
    screen.PrintCentred(Repeat('x', length));
    // Shows that a refused text leaves out its line end too: "next" lands on row 7, not 8. The
    // limit is 79 characters, so a text of exactly 80 is already refused.
    screen.PrintText("next", false);
    EXPECT_EQ("next", screen.RowText(7)) << length;
    EXPECT_EQ("", screen.RowText(8)) << length;
  }
}

TEST(ScreenPrinting, PrintCentredTakesTheCurrentColoursForItsBlanksToo) {
  Screen screen;
  screen.SetTextColour(12, 0);
  screen.MoveCursor(2, 1);
  screen.PrintCentred("x");
  // The 40 blanks before the text are printed, not skipped, and so are recoloured. Nothing is
  // printed after it, which leaves column 42 in its old colours.
  EXPECT_EQ((Cell{' ', 12}), screen.At(2, 1));
  EXPECT_EQ((Cell{'x', 12}), screen.At(2, 41));
  EXPECT_EQ((Cell{' ', 7}), screen.At(2, 42));
}

TEST(ScreenNumbers, NumberText) {
  struct Case {
    std::int64_t value;
    const char* text;
  };
  // A number of zero or more has a blank where the minus sign would stand, so 5 and -5 are equally
  // wide. The smallest 64-bit value is included because its negation doesn't fit in the same type.
  const Case cases[] = {
      {0, " 0"},
      {5, " 5"},
      {-5, "-5"},
      {12, " 12"},
      {32767, " 32767"},
      {-32768, "-32768"},
      {1000000, " 1000000"},
      {std::numeric_limits<std::int64_t>::max(), " 9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text, NumberText(c.value)) << c.value;
}

TEST(ScreenNumbers, PrintNumberIsOneItemWithATrailingBlankAndALineEnd) {
  struct Case {
    std::int64_t value;
    int row, column;
    std::string row_text;
    Cursor after;
  };
  // The item is sign place, digits and one blank, so " 9 " takes three cells. RowText drops that
  // last blank, which is why the expected rows end at the digit.
  const Case cases[] = {
      {9, 22, 42, Repeat(' ', 41) + " 9", {23, 1}},
      {-5, 3, 1, "-5", {4, 1}},
      {0, 3, 1, " 0", {4, 1}},
      // " 9 " fits exactly from column 78; the line end then moves once.
      {9, 3, 78, Repeat(' ', 77) + " 9", {4, 1}},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.SetTextColour(12, 0);
    screen.MoveCursor(c.row, c.column);
    screen.PrintNumber(c.value);
    EXPECT_EQ(c.row_text, screen.RowText(c.row)) << c.value;
    EXPECT_EQ(c.after, CursorOf(screen)) << c.value;
    // With one-digit values the trailing blank is two columns after the start. Its attribute is
    // the only sign that it was printed at all.
    EXPECT_EQ(12, screen.At(c.row, c.column + 2).attribute) << "trailing blank " << c.value;
  }
}

TEST(ScreenNumbers, PrintNumberThatDoesNotFitMovesDownWhole) {
  Screen screen;
  screen.MoveCursor(3, 79);
  // The item needs columns 79 to 81, so sign place, digit and blank go to row 4 together, and the
  // line end then leads to row 5.
  screen.PrintNumber(9);
  EXPECT_EQ("", screen.RowText(3));
  EXPECT_EQ(" 9", screen.RowText(4));
  EXPECT_EQ((Cursor{5, 1}), CursorOf(screen));
}

TEST(ScreenFrame, StylesPickTheirSixCharacters) {
  struct Case {
    int style;
    std::uint8_t horizontal, vertical, top_left, top_right, bottom_left, bottom_right;
  };
  // Styles 1 to 4 select a set of six characters; 219 and '*' are themselves used for all six
  // places. In 0x102 the low byte is 2, so it draws the same frame as style 2.
  const Case cases[] = {
      {1, 0xC4, 0xB3, 0xDA, 0xBF, 0xC0, 0xD9},     {2, 0xCD, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC},
      {3, 0xCD, 0xB3, 0xD5, 0xB8, 0xD4, 0xBE},     {4, 0xC4, 0xBA, 0xD6, 0xB7, 0xD3, 0xBD},
      {219, 219, 219, 219, 219, 219, 219},         {'*', '*', '*', '*', '*', '*', '*'},
      {0x102, 0xCD, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC},  // only the low byte counts
  };
  for (const Case& c : cases) {
    Screen screen;
    // The arguments are top, left, bottom and right, then style and colour: corners in rows 2 and
    // 5, columns 3 and 7.
    screen.DrawFrame(2, 3, 5, 7, c.style, -1);
    EXPECT_EQ(c.top_left, screen.At(2, 3).character) << c.style;
    EXPECT_EQ(c.horizontal, screen.At(2, 4).character) << c.style;
    EXPECT_EQ(c.horizontal, screen.At(2, 6).character) << c.style;
    EXPECT_EQ(c.top_right, screen.At(2, 7).character) << c.style;
    EXPECT_EQ(c.vertical, screen.At(3, 3).character) << c.style;
    EXPECT_EQ(c.vertical, screen.At(4, 7).character) << c.style;
    EXPECT_EQ(c.bottom_left, screen.At(5, 3).character) << c.style;
    EXPECT_EQ(c.horizontal, screen.At(5, 5).character) << c.style;
    EXPECT_EQ(c.bottom_right, screen.At(5, 7).character) << c.style;
  }
}

// Style 2 from (10, 8) to (15, 72): rows 10 and 15 from column 8 to 72 and
// columns 8 and 72 of rows 11-14, nothing else; text inside stays.
TEST(ScreenFrame, WritesOnlyTheOutlineAndLeavesCursorAndColoursAlone) {
  Screen screen;
  for (int row = 1; row <= kScreenRows; ++row) {
    screen.MoveCursor(row, 1);
    // A full row without a line end leaves the cursor pending, and the next MoveCursor drops that
    // state, so even row 25 is filled without a scroll.
    screen.PrintText(Repeat('.', 80), false);
  }
  // Three attributes are in play, 7 for the dots, 14 as the current colour and 12 for the frame,
  // so a mix-up of any two is seen.
  screen.SetTextColour(14, 0);
  screen.MoveCursor(12, 30);
  screen.DrawFrame(10, 8, 15, 72, 2, 12);
  EXPECT_EQ((Cursor{12, 30}), CursorOf(screen));
  EXPECT_EQ(14, screen.CurrentAttribute());
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const bool on_edge_row = (row == 10 || row == 15) && column >= 8 && column <= 72;
      const bool on_side = row > 10 && row < 15 && (column == 8 || column == 72);
      const Cell cell = screen.At(row, column);
      if (on_edge_row || on_side) {
        ASSERT_NE('.', cell.character) << row << "," << column;
        ASSERT_EQ(12, cell.attribute) << row << "," << column;
      } else {
        ASSERT_EQ((Cell{'.', 7}), cell) << row << "," << column;
      }
    }
  }
}

TEST(ScreenFrame, ColourMinusOneKeepsTheColoursOfTheCells) {
  Screen screen;
  screen.SetTextColour(12, 0);
  screen.ClearScreen();
  screen.SetTextColour(7, 0);
  screen.MoveCursor(3, 1);
  // Puts grey cells in columns 1 to 8 of row 3 only. The frame's sides cross them at columns 2 and
  // 6, while its corners lie on cells cleared in 12.
  screen.PrintText("    grey", false);
  screen.DrawFrame(2, 2, 4, 6, 2, -1);
  EXPECT_EQ((Cell{0xC9, 12}), screen.At(2, 2));
  EXPECT_EQ((Cell{0xBA, 7}), screen.At(3, 2));
  EXPECT_EQ((Cell{0xBA, 7}), screen.At(3, 6));
  EXPECT_EQ((Cell{0xBC, 12}), screen.At(4, 6));
}

TEST(ScreenFrame, CellsOffTheScreenAreSkipped) {
  Screen screen;
  // Rows 26 and 27 and columns 81 to 83 don't exist. The frame is cut off, not shrunk: row 25
  // shows a side at column 79, not a bottom corner.
  screen.DrawFrame(24, 79, 27, 83, 1, -1);
  EXPECT_EQ(0xDA, screen.At(24, 79).character);
  EXPECT_EQ(0xC4, screen.At(24, 80).character);
  EXPECT_EQ(0xB3, screen.At(25, 79).character);
}

TEST(ScreenBlankRegion, BlanksTheRectangleCornersIncluded) {
  struct Case {
    int colour;
    std::uint8_t attribute;
  };
  // Colour -1 keeps the attribute of the cells, here 12 + 16 = 28; another value replaces it.
  for (const Case& c : {Case{-1, 12 + 16 * 1}, Case{0x4F, 0x4F}}) {
    Screen screen;
    screen.SetTextColour(12, 1);
    for (int row = 1; row <= kScreenRows; ++row) {
      screen.MoveCursor(row, 1);
      screen.PrintText(Repeat('#', 80), false);
    }
    // The current colour is set apart from that of the cells, so blanking with it by mistake would
    // give 7 instead of 28.
    screen.SetTextColour(7, 0);
    screen.MoveCursor(2, 2);
    screen.BlankRegion(17, 1, 25, 80, c.colour);
    screen.BlankRegion(3, 5, 4, 9, c.colour);
    EXPECT_EQ((Cursor{2, 2}), CursorOf(screen));
    EXPECT_EQ(7, screen.CurrentAttribute());
    EXPECT_EQ(Repeat('#', 80), screen.RowText(16));
    EXPECT_EQ("", screen.RowText(17));
    EXPECT_EQ("", screen.RowText(25));
    // Columns 5 to 9 are five blanks, between 4 and 71 characters that stay: 4 + 5 + 71 = 80.
    EXPECT_EQ("####     " + Repeat('#', 71), screen.RowText(3));
    EXPECT_EQ("####     " + Repeat('#', 71), screen.RowText(4));
    EXPECT_EQ(Repeat('#', 80), screen.RowText(5));
    EXPECT_EQ((Cell{' ', c.attribute}), screen.At(25, 80)) << c.colour;
    EXPECT_EQ((Cell{' ', c.attribute}), screen.At(3, 5)) << c.colour;
    EXPECT_EQ((Cell{'#', 12 + 16}), screen.At(3, 4)) << c.colour;
  }
}

TEST(ScreenBlankRegion, CellsOffTheScreenAreSkipped) {
  Screen screen;
  screen.PrintText("abc", false);
  // Only columns 1 and 2 of row 1 lie on the screen, so "a" and "b" go and "c" stays. The negative
  // corners must not be wrapped round or moved.
  screen.BlankRegion(-2, -5, 1, 2, -1);
  EXPECT_EQ("  c", screen.RowText(1));
}

}  // namespace
}  // namespace dabrin
