/*
 * Feeds the frames of Renderer into a terminal emulator held in memory and compares its cells,
 * colours and cursor with the image that was to be shown. Where the number of bytes matters, the
 * tests look at the frame's text or length instead. Renderer remembers what it sent, so the order
 * of calls counts: the first Frame paints the whole image, later ones send differences, and a new
 * terminal size or Invalidate makes the next one paint everything again. LastFrame leaves the
 * cursor on a line where the shell's prompt can follow.
 */
#include "terminal/renderer.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>

#include "support/screen_texts.h"
#include "terminal/cp437.h"

namespace dabrin {
namespace {

// An ANSI palette index has red in bit 0 and blue in bit 2; a PC colour the
// other way round.
int PcColourOfAnsi(int ansi) {
  // Green (bit 1) and brightness (bit 3) stay in place while bits 0 and 2 change places: bright
  // red is 9 in ANSI and becomes 8 + 4 = 12.
  return (ansi & 0b1010) | ((ansi & 1) << 2) | ((ansi >> 2) & 1);
}

// A real terminal emulator in memory, fed with the renderer's frames.
class Emulator {
 public:
  Emulator(int rows, int columns) : vterm_(vterm_new(rows, columns)) {
    // The frames carry glyphs as UTF-8; without this the emulator would take each byte of a glyph
    // as a character.
    vterm_set_utf8(vterm_, 1);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_reset(screen_, 1);
  }
  // The screen belongs to the terminal and is freed with it. A copy would free the same terminal
  // twice, so copying is deleted.
  ~Emulator() { vterm_free(vterm_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Feed(const std::string& bytes) { vterm_input_write(vterm_, bytes.data(), bytes.size()); }
  void Resize(int rows, int columns) { vterm_set_size(vterm_, rows, columns); }

  VTermScreenCell CellAt(int row, int column) const {
    VTermScreenCell cell;
    // The emulator counts rows and columns from 0, the image from 1.
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  char32_t CharAt(int row, int column) const {
    const VTermScreenCell cell = CellAt(row, column);
    // A cell that was never written or was erased holds 0, which looks like a blank.
    return cell.chars[0] == 0 ? U' ' : cell.chars[0];
  }
  // Foreground + 16 x background in PC colours; -1 for a default colour.
  int AttributeAt(int row, int column) const {
    VTermScreenCell cell = CellAt(row, column);
    // No image attribute equals -1, so Shows also fails on a cell that looks blank but was never
    // given its colours.
    if (!VTERM_COLOR_IS_INDEXED(&cell.fg) || !VTERM_COLOR_IS_INDEXED(&cell.bg)) return -1;
    return PcColourOfAnsi(cell.fg.indexed.idx) + 16 * PcColourOfAnsi(cell.bg.indexed.idx);
  }
  VTermPos Cursor() const {
    VTermPos position;
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
    return position;
  }

 private:
  VTerm* vterm_;
  VTermScreen* screen_;
};

// Every glyph in rows 1-4 (adjacent cells) and every colour pair below it.
ScreenImage GlyphsAndColours() {
  ScreenImage image;
  for (int byte = 0; byte < 256; ++byte) {
    // Byte 255 lands in row 1 + 3, column 1 + 15, so the last of the four rows is filled up to
    // column 16.
    image.At(1 + byte / 80, 1 + byte % 80) = Cell{static_cast<std::uint8_t>(byte), 7};
  }
  for (int attribute = 0; attribute < 128; ++attribute) {
    // The row gives the background and the column the foreground: 0x1E is 30, so it stands in row
    // 7, column 43.
    image.At(6 + attribute / 16, 1 + attribute % 16 * 3) =
        Cell{'X', static_cast<std::uint8_t>(attribute)};
  }
  image.cursor_row = 20;
  image.cursor_column = 33;
  return image;
}

::testing::AssertionResult Shows(const Emulator& emulator, const ScreenImage& image,
                                 int rows = kScreenRows) {
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& cell = image.At(row, column);
      if (emulator.CharAt(row, column) != Cp437CodePoint(cell.character) ||
          emulator.AttributeAt(row, column) != cell.attribute) {
        return ::testing::AssertionFailure()
               << "cell " << row << "," << column << ": byte " << int{cell.character}
               << " attribute " << int{cell.attribute} << " shows as U+" << std::hex
               << int(emulator.CharAt(row, column)) << std::dec << " attribute "
               << emulator.AttributeAt(row, column);
      }
    }
  }
  const VTermPos cursor = emulator.Cursor();
  // A cursor outside the terminal is expected at its edge: column 81, the state after printing in
  // column 80, counts as 80.
  const int want_row = std::min(image.cursor_row, rows);
  const int want_column = std::min(image.cursor_column, kScreenColumns);
  if (cursor.row + 1 != want_row || cursor.col + 1 != want_column) {
    return ::testing::AssertionFailure() << "cursor at " << cursor.row + 1 << "," << cursor.col + 1
                                         << ", wanted " << want_row << "," << want_column;
  }
  return ::testing::AssertionSuccess();
}

TEST(Renderer, FirstFrameShowsEveryGlyphAndColourPair) {
  Renderer renderer;
  Emulator emulator(25, 80);
  const ScreenImage image = GlyphsAndColours();
  emulator.Feed(renderer.Frame(image));
  EXPECT_TRUE(Shows(emulator, image));
}

TEST(Renderer, UnchangedScreenSendsNothing) {
  Renderer renderer;
  const ScreenImage image = GlyphsAndColours();
  // The frame is not used; the call only makes the renderer remember the image as sent.
  renderer.Frame(image);
  EXPECT_EQ("", renderer.Frame(image));
}

TEST(Renderer, SmallChangeSendsOnlyItsCells) {
  Renderer renderer;
  ScreenImage image;
  // Gets the full first paint out of the way, so that the next frame holds nothing but the changes
  // below.
  renderer.Frame(image);
  image.At(2, 5) = Cell{'A', 7};
  image.At(2, 6) = Cell{'B', 0x1E};  // yellow on blue
  // The byte becomes the three UTF-8 bytes E2 95 90 and has the colours of the cell before it, so
  // the expected frame sets no colour between them.
  image.At(2, 7) = Cell{0xCD, 0x1E};
  image.cursor_row = 2;
  image.cursor_column = 8;
  // One move for three adjacent cells, one colour change, no move at the end
  // because the cursor already stands after the last cell.
  EXPECT_EQ("\x1b[?25l\x1b[2;5HA\x1b[93;44mB\xE2\x95\x90\x1b[?25h", renderer.Frame(image));
}

TEST(Renderer, OnlyTheChangedColourIsSent) {
  Renderer renderer;
  ScreenImage image;
  renderer.Frame(image);
  image.At(1, 1) = Cell{'a', 0x0C};  // light red on black: foreground only
  image.At(1, 2) = Cell{'b', 0x4C};  // light red on red: background only
  // The cursor already stands at 1,1.
  EXPECT_EQ("\x1b[?25l\x1b[91ma\x1b[41mb\x1b[1;1H\x1b[?25h", renderer.Frame(image));
}

TEST(Renderer, CursorMoveAloneIsOneMove) {
  Renderer renderer;
  ScreenImage image;
  renderer.Frame(image);
  image.cursor_row = 19;
  image.cursor_column = 39;
  EXPECT_EQ("\x1b[19;39H", renderer.Frame(image));
}

TEST(Renderer, CursorPendingAfterColumn80ShowsInColumn80) {
  Renderer renderer;
  Emulator emulator(25, 80);
  ScreenImage image;
  for (int column = 1; column <= 80; ++column)
    image.At(9, column) = Cell{0xCD, 11};
  image.cursor_row = 9;
  image.cursor_column = 81;
  emulator.Feed(renderer.Frame(image));
  EXPECT_TRUE(Shows(emulator, image));
}

TEST(Renderer, ChangesAfterTheLastColumnMoveExplicitly) {
  Renderer renderer;
  Emulator emulator(25, 80);
  ScreenImage image;
  emulator.Feed(renderer.Frame(image));
  // In the image 4,1 follows 3,80 directly, but a terminal that has filled column 80 keeps its
  // cursor there until the next character. The emulator shows whether y still lands in its place.
  image.At(3, 80) = Cell{'x', 7};
  image.At(4, 1) = Cell{'y', 7};
  image.At(25, 80) = Cell{'z', 7};  // the bottom right cell must not scroll the screen
  emulator.Feed(renderer.Frame(image));
  EXPECT_TRUE(Shows(emulator, image));
}

TEST(Renderer, SeriesOfDiffsKeepsTheTerminalEqualToTheScreen) {
  Renderer renderer;
  Emulator emulator(25, 80);
  ScreenImage image = GlyphsAndColours();
  emulator.Feed(renderer.Frame(image));
  for (int step = 0; step < 50; ++step) {
    // 7 has no factor in common with 25, nor 13 with 80, so the changes jump about and reach every
    // row: step 3 changes row 22, column 40.
    const int row = 1 + step * 7 % 25;
    const int column = 1 + step * 13 % 80;
    image.At(row, column) = Cell{static_cast<std::uint8_t>(step * 37),  // any byte
                                 static_cast<std::uint8_t>(step * 11 % 128)};
    image.cursor_row = row;
    // Just right of the changed cell, as after printing it. Step 43 changes column 80 and so puts
    // the cursor in column 81.
    image.cursor_column = column + 1;
    const std::string frame = renderer.Frame(image);
    // Hiding the cursor takes 6 bytes, a move 8, both colours 8, a glyph up to 3 and showing the
    // cursor 6, together 31. Sending the whole row again would take at least 80.
    EXPECT_LT(frame.size(), 40u) << step;
    emulator.Feed(frame);
    // Stops at the first difference, because later steps build on the same terminal and would fail
    // with it.
    ASSERT_TRUE(Shows(emulator, image)) << step;
  }
}

TEST(Renderer, CounterRaisedOftenSendsAFewBytesPerFrame) {
  Renderer renderer;
  ScreenImage image;
  renderer.Frame(image);
  std::size_t bytes = 0;
  for (int value = 1; value <= 1000; ++value) {
    // Named first: GCC 12 warns falsely (-Wrestrict) on " " + a temporary string.
    const std::string number = std::to_string(value);
    const std::string digits = " " + number + " ";
    for (std::size_t i = 0; i < digits.size(); ++i) {
      image.At(13, 18 + static_cast<int>(i)) = Cell{static_cast<std::uint8_t>(digits[i]), 14};
    }
    // Away from the number, so each frame has to move there and back again.
    image.cursor_row = 14;
    image.cursor_column = 1;
    bytes += renderer.Frame(image).size();
  }
  // From 998 to 999 only the digit in column 21 changes: 6 bytes to hide the cursor, 8 to move, 1
  // digit, 7 to move back and 6 to show it make 28. An average below 30 leaves little room for
  // sending unchanged digits again.
  EXPECT_LT(bytes, 1000u * 30);
}

TEST(Renderer, TerminalOf24RowsShowsRows1To24) {
  Renderer renderer;
  // The renderer is told the size separately from the emulator, so both must be given the same
  // numbers.
  renderer.SetTerminalSize(24, 80);
  Emulator emulator(24, 80);
  ScreenImage image = GlyphsAndColours();
  image.At(24, 1) = Cell{'L', 10};
  image.At(25, 1) = Cell{'!', 12};  // not shown: no scrolling, no garbage
  emulator.Feed(renderer.Frame(image));
  EXPECT_TRUE(Shows(emulator, image, 24));
}

TEST(Renderer, ResizeRedrawsEverything) {
  Renderer renderer;
  Emulator emulator(25, 80);
  const ScreenImage image = GlyphsAndColours();
  emulator.Feed(renderer.Frame(image));
  renderer.SetTerminalSize(30, 100);
  emulator.Resize(30, 100);
  // The renderer does not know of this text, and the image has not changed, so only a full redraw
  // wipes it out.
  emulator.Feed("\x1b[1;1Hgarbage\x1b[5;50Hmore");  // what the resize may leave behind
  emulator.Feed(renderer.Frame(image));
  EXPECT_TRUE(Shows(emulator, image));
  // Shows compares 25 rows, so the first row below them is looked at here.
  EXPECT_EQ(U' ', emulator.CharAt(26, 1));
}

TEST(Renderer, TooSmallTerminalGetsANoticeThenTheScreenWhenItGrows) {
  Renderer renderer;
  Emulator emulator(20, 60);
  renderer.SetTerminalSize(20, 60);
  const ScreenImage image = GlyphsAndColours();
  emulator.Feed(renderer.Frame(image));
  // The image has a blank in this cell, so a P can only come from the notice.
  EXPECT_EQ(U'P', emulator.CharAt(1, 1));
  EXPECT_EQ("", renderer.Frame(image));  // the notice is not repeated
  renderer.SetTerminalSize(25, 80);
  emulator.Resize(25, 80);
  emulator.Feed(renderer.Frame(image));
  EXPECT_TRUE(Shows(emulator, image));
}

TEST(Renderer, InvalidateRedrawsEverything) {
  Renderer renderer;
  Emulator emulator(25, 80);
  const ScreenImage image = GlyphsAndColours();
  renderer.Frame(image);  // sent elsewhere: this emulator never saw it
  // Without this the second frame would be empty, as for any unchanged image, and the emulator
  // would stay blank.
  renderer.Invalidate();
  emulator.Feed(renderer.Frame(image));
  EXPECT_TRUE(Shows(emulator, image));
}

// Neither wraps nor clips, so the text has to end by column 80.
void PrintAt(ScreenImage& image, int row, int column, std::string_view text) {
  for (char c : text)
    image.At(row, column++) = Cell{static_cast<std::uint8_t>(c), 14};
}

std::string RowOf(const Emulator& emulator, int row, int columns) {
  std::string text;
  for (int column = 1; column <= columns; ++column)
    text += static_cast<char>(emulator.CharAt(row, column));
  // In a blank row the search finds nothing and returns npos; adding 1 wraps that to 0, so the
  // whole text is erased and the result is empty.
  return text.erase(text.find_last_not_of(' ') + 1);
}

struct EndCase {
  const char* name;
  int rows;
  int cursor_row;
  int cursor_column;
  // At least 2, because the test also colours a cell in the row above.
  int last_text_row;
  int prompt_row;  // where the cursor ends, in column 1
};

TEST(Renderer, LastFrameLeavesTheCursorOnALineOfItsOwnBelowEverything) {
  // The cursor goes to the row after the text, 19 to 20, unless it already stands at the start of
  // a lower row, such as 24. In a window of 24 rows with text in row 24 there is no row left, so
  // the terminal scrolls and the prompt gets row 24.
  const EndCase cases[] = {
      {"after an answer typed on the last row drawn", 25, 19, 41, 19, 20},
      {"already at the start of a row below", 25, 24, 1, 3, 24},
      {"at the start of the last row drawn", 25, 19, 1, 19, 20},
      {"below the last row of the window", 24, 24, 5, 24, 24},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    Renderer renderer;
    renderer.SetTerminalSize(c.rows, 80);
    Emulator emulator(c.rows, 80);
    ScreenImage image;
    PrintAt(image, c.last_text_row, 1, "last");
    image.At(c.last_text_row - 1, 80) = Cell{'x', 0x1C};  // light red on blue
    image.cursor_row = c.cursor_row;
    image.cursor_column = c.cursor_column;
    emulator.Feed(renderer.Frame(image));
    const std::string last = renderer.LastFrame(image);
    emulator.Feed(last);
    // Takes columns 1 and 2, which puts the cursor in column 3. Colours left on by the last frame
    // would show in these cells.
    emulator.Feed("$ ");  // the prompt, in the terminal's own colours
    const VTermPos cursor = emulator.Cursor();
    EXPECT_EQ(c.prompt_row, cursor.row + 1);
    EXPECT_EQ(3, cursor.col + 1);
    // The new line at the bottom pushes the text up by one: row 24 is then found in row 23.
    const bool scrolled = c.last_text_row >= c.rows;
    EXPECT_EQ("last", RowOf(emulator, c.last_text_row - (scrolled ? 1 : 0), 80));
    EXPECT_EQ(-1, emulator.AttributeAt(c.prompt_row, 1)) << "the colours are reset";
    EXPECT_NE(std::string::npos, last.find("\x1b[?25h"));
  }
}

TEST(Renderer, LastFrameOnASmallWindowShowsTheScreenClipped) {
  Renderer renderer;
  Emulator emulator(20, 60);
  renderer.SetTerminalSize(20, 60);
  ScreenImage image;
  PrintAt(image, 3, 21, kSampleSaved);
  PrintAt(image, 21, 1, "Disk full while writing DIR1.###");
  PrintAt(image, 23, 1, kFatalPrompt);
  image.cursor_row = 24;
  image.cursor_column = 1;
  emulator.Feed(renderer.Frame(image));
  EXPECT_EQ(U'P', emulator.CharAt(1, 1)) << "the notice while the window is small";
  emulator.Feed(renderer.LastFrame(image));
  // 23 rows and the line after them in a window of 20: the top four scrolled away.
  EXPECT_EQ("Disk full while writing DIR1.###", RowOf(emulator, 17, 60));
  EXPECT_EQ(kFatalPrompt, RowOf(emulator, 19, 60));
  const VTermPos cursor = emulator.Cursor();
  EXPECT_EQ(20, cursor.row + 1);
  EXPECT_EQ(1, cursor.col + 1);

  Renderer wide_enough;
  Emulator short_window(20, 60);
  wide_enough.SetTerminalSize(20, 60);
  ScreenImage final_screen;
  // With text in row 3 alone nothing has to scroll, so the row keeps its place and the cutting at
  // the right edge can be seen.
  PrintAt(final_screen, 3, 21, kSampleSaved);
  final_screen.cursor_row = 24;
  final_screen.cursor_column = 1;
  short_window.Feed(wide_enough.LastFrame(final_screen));
  // The text starts in column 21, so a window of 60 columns has room for 40 characters of it,
  // which end with "saved".
  EXPECT_EQ(std::string(20, ' ') + " 6 Date changes have been made and saved",
            RowOf(short_window, 3, 60))
      << "clipped at the window's edge, nothing wrapped";
  EXPECT_EQ("", RowOf(short_window, 4, 60));
  // The line after the text, although the image has its cursor in row 24.
  EXPECT_EQ(4, short_window.Cursor().row + 1);
}

}  // namespace
}  // namespace dabrin
