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

  void SetTextColour(int foreground);
  void SetTextColour(int foreground, int background);
  void MoveCursor(int row, int column);
  void MoveCursorToRow(int row);
  void MoveCursorToColumn(int column);
  void ClearScreen();
  void PrintText(std::string_view text, bool line_end);
  // A sign position, the digits and one blank, as one item; then a line end.
  void PrintNumber(std::int64_t value);
  // Prints text centred on the row with a line end; nothing at all for an
  // empty text or one longer than 79 characters.
  void PrintCentred(std::string_view text);
  // Colour -1 keeps each cell's attribute. Neither moves the cursor.
  void DrawFrame(int top_row, int left_column, int bottom_row, int right_column, int style,
                 int colour);
  void BlankRegion(int top_row, int left_column, int bottom_row, int right_column, int colour);

  const Cell& At(int row, int column) const;
  int CursorRow() const { return cursor_row_; }
  // 81 while the cursor is pending after a character printed in column 80.
  int CursorColumn() const { return cursor_column_; }
  std::uint8_t CurrentAttribute() const;
  // The row's characters as code-page-437 bytes, trailing blanks removed.
  std::string RowText(int row) const;

 private:
  void LineEnd();
  void PutCharacter(std::uint8_t character);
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
