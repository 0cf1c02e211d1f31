#include "screen/screen.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstddef>

namespace dabrin {

namespace {

// A colour whose low byte is 255 (the value -1) leaves the attribute as it is.
constexpr int kKeepAttribute = 0xFF;

struct FrameCharacters {
  std::uint8_t horizontal, vertical, top_left, top_right, bottom_left, bottom_right;
};

FrameCharacters FrameStyle(int style) {
  const auto low_byte = static_cast<std::uint8_t>(style & 0xFF);
  switch (low_byte) {
    case 1:
      return {0xC4, 0xB3, 0xDA, 0xBF, 0xC0, 0xD9};
    case 2:
      return {0xCD, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC};
    case 3:
      return {0xCD, 0xB3, 0xD5, 0xB8, 0xD4, 0xBE};
    case 4:
      return {0xC4, 0xBA, 0xD6, 0xB7, 0xD3, 0xBD};
    default:
      return {low_byte, low_byte, low_byte, low_byte, low_byte, low_byte};
  }
}

bool OnScreen(int row, int column) {
  return row >= 1 && row <= kScreenRows && column >= 1 && column <= kScreenColumns;
}

std::size_t CellIndex(int row, int column) {
  return static_cast<std::size_t>((row - 1) * kScreenColumns + (column - 1));
}

// 40 - length / 2 rounded to the nearest whole number, a half going to the
// even neighbour: an odd length lies halfway between 39 - length / 2 and
// 40 - length / 2 (in whole-number division).
int CentringBlanks(int length) {
  if (length % 2 == 0) return 40 - length / 2;
  const int lower = 39 - length / 2;
  return lower % 2 == 0 ? lower : lower + 1;
}

// A sign position (a blank or "-") and up to 19 digits.
constexpr std::size_t kLongestNumberText = 20;

// Writes the number with its sign position at `text`, which has room for
// kLongestNumberText characters, and returns the end.
char* WriteNumberText(char* text, std::int64_t value) {
  char* digits = text;
  if (value >= 0) *digits++ = ' ';
  return std::to_chars(digits, text + kLongestNumberText, value).ptr;
}

}  // namespace

Screen::Screen() = default;

void Screen::SetTextColour(int foreground) {
  foreground_ = foreground & 0x0F;
}

void Screen::SetTextColour(int foreground, int background) {
  foreground_ = foreground & 0x0F;
  background_ = background & 0x07;
}

void Screen::MoveCursor(int row, int column) {
  MoveCursorToRow(row);
  MoveCursorToColumn(column);
}

void Screen::MoveCursorToRow(int row) {
  cursor_row_ = std::clamp(row, 1, kScreenRows);
}

void Screen::MoveCursorToColumn(int column) {
  cursor_column_ = std::clamp(column, 1, kScreenColumns);
}

void Screen::ClearScreen() {
  cells_.fill(Cell{' ', CurrentAttribute()});
  cursor_row_ = 1;
  cursor_column_ = 1;
}

void Screen::PrintText(std::string_view text, bool line_end) {
  const auto cells_left = static_cast<std::size_t>(kScreenColumns + 1 - cursor_column_);
  if (cursor_column_ != 1 && text.size() > cells_left) LineEnd();
  for (char character : text) {
    PutCharacter(static_cast<std::uint8_t>(character));
  }
  if (line_end) LineEnd();
}

// Built on the stack, so that the live counters of the status panel cost no
// allocation however often a frame shows them.
void Screen::PrintNumber(std::int64_t value) {
  char text[kLongestNumberText + 1];
  char* end = WriteNumberText(text, value);
  *end++ = ' ';
  PrintText(std::string_view(text, static_cast<std::size_t>(end - text)), true);
}

void Screen::PrintCentred(std::string_view text) {
  if (text.empty() || text.size() > 79) return;
  std::string centred(static_cast<std::size_t>(CentringBlanks(static_cast<int>(text.size()))), ' ');
  centred += text;
  PrintText(centred, true);
}

void Screen::DrawFrame(int top_row, int left_column, int bottom_row, int right_column, int style,
                       int colour) {
  const FrameCharacters frame = FrameStyle(style);
  const auto edge_row = [&](int row, std::uint8_t left_corner, std::uint8_t right_corner) {
    WriteCell(row, left_column, left_corner, colour);
    for (int column = left_column + 1; column < right_column; ++column) {
      WriteCell(row, column, frame.horizontal, colour);
    }
    WriteCell(row, right_column, right_corner, colour);
  };
  edge_row(top_row, frame.top_left, frame.top_right);
  for (int row = top_row + 1; row < bottom_row; ++row) {
    WriteCell(row, left_column, frame.vertical, colour);
    WriteCell(row, right_column, frame.vertical, colour);
  }
  edge_row(bottom_row, frame.bottom_left, frame.bottom_right);
}

void Screen::BlankRegion(int top_row, int left_column, int bottom_row, int right_column,
                         int colour) {
  for (int row = top_row; row <= bottom_row; ++row) {
    for (int column = left_column; column <= right_column; ++column) {
      WriteCell(row, column, ' ', colour);
    }
  }
}

const Cell& Screen::At(int row, int column) const {
  assert(OnScreen(row, column));
  return cells_[CellIndex(row, column)];
}

std::uint8_t Screen::CurrentAttribute() const {
  return static_cast<std::uint8_t>(foreground_ + 16 * background_);
}

std::string Screen::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= kScreenColumns; ++column) {
    text += static_cast<char>(At(row, column).character);
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// On row 24 or 25 a line end scrolls rows 1-24 instead; row 25 never moves.
void Screen::LineEnd() {
  cursor_column_ = 1;
  if (cursor_row_ >= kScrollRows) {
    cursor_row_ = kScrollRows;
    ScrollUp();
  } else {
    ++cursor_row_;
  }
}

void Screen::ScrollUp() {
  const auto row_cells = static_cast<std::ptrdiff_t>(kScreenColumns);
  const auto scroll_end = cells_.begin() + kScrollRows * row_cells;
  std::copy(cells_.begin() + row_cells, scroll_end, cells_.begin());
  std::fill(scroll_end - row_cells, scroll_end, Cell{' ', CurrentAttribute()});
}

// A character printed in the pending column 81 first goes to the next row.
void Screen::PutCharacter(std::uint8_t character) {
  if (cursor_column_ > kScreenColumns) LineEnd();
  CellAt(cursor_row_, cursor_column_) = Cell{character, CurrentAttribute()};
  ++cursor_column_;
}

void Screen::WriteCell(int row, int column, std::uint8_t character, int colour) {
  if (!OnScreen(row, column)) return;
  Cell& cell = CellAt(row, column);
  cell.character = character;
  if ((colour & 0xFF) != kKeepAttribute) cell.attribute = static_cast<std::uint8_t>(colour & 0xFF);
}

Cell& Screen::CellAt(int row, int column) {
  assert(OnScreen(row, column));
  return cells_[CellIndex(row, column)];
}

std::string NumberText(std::int64_t value) {
  char text[kLongestNumberText];
  return std::string(text, WriteNumberText(text, value));
}

}  // namespace dabrin
