#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dabrin {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
// Rows 1-24 scroll; row 25 never does.
inline constexpr int kScrollRows = 24;

// One character cell: a code-page-437 byte and an attribute, foreground + 16 x
// background.
struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 7;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The 80x25 colour text screen in memory, with the printing rules of the PC
// text screen: the fit rule, the pending column 81, scrolling of rows 1-24.
// Rows and columns count from 1.
class Screen {
 public:
  Screen();

  // The colours of what is printed and cleared from now on; without a
  // background the background stays as it was.
  void SetTextColour(int foreground);
  void SetTextColour(int foreground, int background);
  // Rows 1-25, columns 1-80; a coordinate outside is clamped to the nearest
  // valid one (callers never pass one).
  void MoveCursor(int row, int column);
  void MoveCursorToRow(int row);
  void MoveCursorToColumn(int column);
  // Blanks every cell in the current colours; the cursor goes to row 1, column 1.
  void ClearScreen();
  // Prints at the cursor under the printing rules, then a line end if asked.
  void PrintText(std::string_view text, bool line_end);
  // A sign position, the digits and one blank, as one item; then a line end.
  void PrintNumber(std::int64_t value);
  // Prints text centred on the row with a line end; nothing at all for an
  // empty text or one longer than 79 characters.
  void PrintCentred(std::string_view text);
  // Frame styles 1-4 are single, double, double horizontal and double
  // vertical lines; any other style's low byte is the character of the whole
  // frame. Colour -1 keeps each cell's attribute. Neither this nor BlankRegion
  // moves the cursor; cells outside the screen are skipped.
  void DrawFrame(int top_row, int left_column, int bottom_row, int right_column, int style,
                 int colour);
  // Blanks the rectangle, corners included; colour -1 keeps each cell's attribute.
  void BlankRegion(int top_row, int left_column, int bottom_row, int right_column, int colour);

  // The cell at (row, column), both within the screen.
  const Cell& At(int row, int column) const;
  int CursorRow() const { return cursor_row_; }
  // 81 while the cursor is pending after a character printed in column 80.
  int CursorColumn() const { return cursor_column_; }
  // The attribute of the current colours.
  std::uint8_t CurrentAttribute() const;
  // The row's characters as code-page-437 bytes, trailing blanks removed.
  std::string RowText(int row) const;

 private:
  void LineEnd();
  void ScrollUp();
  void PutCharacter(std::uint8_t character);
  void WriteCell(int row, int column, std::uint8_t character, int colour);
  Cell& CellAt(int row, int column);

  std::array<Cell, kScreenRows * kScreenColumns> cells_;
  int foreground_ = 7;
  int background_ = 0;
  int cursor_row_ = 1;
  int cursor_column_ = 1;
};

// A number with its sign position and no trailing blank: " 5", "-5".
std::string NumberText(std::int64_t value);

}  // namespace dabrin
