#include "terminal/renderer.h"

#include <algorithm>

#include "terminal/cp437.h"

namespace dabrin {
namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kResetAndClear = "\x1b[0m\x1b[H\x1b[2J";

// PC colours run blue, green, cyan, red, ...; ANSI colours red, green,
// yellow, blue, ...: the three colour bits are in the opposite order.
int AnsiColour(int pc_colour) {
  constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsiOfPc[pc_colour & 7];
}

int ForegroundSgr(int attribute) {
  const int colour = attribute & 0x0F;
  return (colour >= 8 ? 90 : 30) + AnsiColour(colour);
}

int BackgroundSgr(int attribute) {
  return 40 + AnsiColour((attribute >> 4) & 7);
}

void AppendNumber(std::string& out, int number) {
  out += std::to_string(number);
}

// A cell shows something when its glyph is not blank or its background is
// not black.
bool ShowsSomething(const Cell& cell) {
  const bool blank = cell.character == ' ' || cell.character == 0 || cell.character == 0xFF;
  return !blank || (cell.attribute & 0x70) != 0;
}

int LastDrawnColumn(const ScreenImage& image, int row, int columns) {
  for (int column = columns; column >= 1; --column) {
    if (ShowsSomething(image.At(row, column))) return column;
  }
  return 0;
}

// 0 when nothing at all is drawn.
int LastDrawnRow(const ScreenImage& image) {
  for (int row = kScreenRows; row >= 1; --row) {
    if (LastDrawnColumn(image, row, kScreenColumns) > 0) return row;
  }
  return 0;
}

}  // namespace

void Renderer::SetTerminalSize(int rows, int columns) {
  if (rows == rows_ && columns == columns_) return;
  rows_ = rows;
  columns_ = columns;
  sent_.reset();
  notice_shown_ = false;
}

std::string Renderer::Frame(const ScreenImage& wanted) {
  if (TooSmall()) return NoticeFrame();
  const std::string cells = ChangedCells(wanted);
  sent_ = wanted;
  const int cursor_row = std::min(wanted.cursor_row, VisibleRows());
  const int cursor_column = std::min(wanted.cursor_column, kScreenColumns);
  if (cells.empty() && cursor_row == row_ && cursor_column == column_) return {};
  std::string out;
  if (!cells.empty()) out.append(kHideCursor).append(cells);
  MoveTo(out, cursor_row, cursor_column);
  if (!cells.empty()) out += kShowCursor;
  return out;
}

std::string Renderer::LastFrame(const ScreenImage& wanted) {
  const int drawn = LastDrawnRow(wanted);
  const bool cursor_below = wanted.cursor_column == 1 && wanted.cursor_row > drawn;
  const int end_row = cursor_below ? wanted.cursor_row : drawn + 1;
  if (TooSmall()) return ClippedRows(wanted, drawn);
  std::string out = ChangedCells(wanted);
  sent_ = wanted;
  out += "\x1b[0m";
  attribute_ = -1;
  MoveBelow(out, end_row);
  out += kShowCursor;
  return out;
}

// Rows 1 to `last_row` written as lines from the top of a cleared window:
// a window with fewer rows scrolls, so the last rows drawn stay in sight.
std::string Renderer::ClippedRows(const ScreenImage& wanted, int last_row) {
  std::string out(kResetAndClear);
  attribute_ = -1;
  const int columns = std::min(columns_, kScreenColumns);
  for (int row = 1; row <= last_row; ++row) {
    const int last_column = LastDrawnColumn(wanted, row, columns);
    for (int column = 1; column <= last_column; ++column) {
      const Cell& cell = wanted.At(row, column);
      SetAttribute(out, cell.attribute);
      out += Cp437Utf8(cell.character);
    }
    // Reset first, so that a scrolled-in line takes the terminal's colours.
    out += "\x1b[0m\r\n";
    attribute_ = -1;
  }
  out += kShowCursor;
  sent_.reset();
  row_ = column_ = 0;
  return out;
}

// To column 1 of `row`; below the window's last row, a line end scrolls.
void Renderer::MoveBelow(std::string& out, int row) {
  if (row <= rows_) {
    MoveTo(out, row, 1);
    return;
  }
  MoveTo(out, rows_, 1);
  out += "\r\n";
  row_ = column_ = 0;
}

std::string Renderer::ChangedCells(const ScreenImage& wanted) {
  std::string out;
  const bool full = !sent_;
  if (full) {
    out += kResetAndClear;
    row_ = column_ = 0;
    attribute_ = -1;
  }
  for (int row = 1; row <= VisibleRows(); ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& cell = wanted.At(row, column);
      if (full || !(sent_->At(row, column) == cell)) DrawCell(out, row, column, cell);
    }
  }
  return out;
}

std::string Renderer::NoticeFrame() {
  if (notice_shown_) return {};
  notice_shown_ = true;
  sent_.reset();
  row_ = column_ = 0;
  attribute_ = -1;
  const auto width = static_cast<std::size_t>(std::max(columns_, 1));
  std::string out(kResetAndClear);
  out += kSmallTerminalNotice.substr(0, width);
  out += kShowCursor;
  return out;
}

void Renderer::DrawCell(std::string& out, int row, int column, const Cell& cell) {
  MoveTo(out, row, column);
  SetAttribute(out, cell.attribute);
  out += Cp437Utf8(cell.character);
  // After the last column terminals hold the cursor in a pending state that
  // they do not all treat alike: the next cell needs an explicit move.
  column_ = column == kScreenColumns ? 0 : column + 1;
}

void Renderer::MoveTo(std::string& out, int row, int column) {
  if (row == row_ && column == column_) return;
  out += "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
  row_ = row;
  column_ = column;
}

void Renderer::SetAttribute(std::string& out, std::uint8_t attribute) {
  const int wanted = attribute & 0x7F;  // the blink bit is never set and not shown
  if (wanted == attribute_) return;
  const bool foreground = attribute_ < 0 || (wanted & 0x0F) != (attribute_ & 0x0F);
  const bool background = attribute_ < 0 || (wanted & 0x70) != (attribute_ & 0x70);
  out += "\x1b[";
  if (foreground) AppendNumber(out, ForegroundSgr(wanted));
  if (foreground && background) out += ';';
  if (background) AppendNumber(out, BackgroundSgr(wanted));
  out += 'm';
  attribute_ = wanted;
}

}  // namespace dabrin
