#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "screen/screen.h"

namespace dabrin {

// What a frame shows: the screen's cells and its cursor.
struct ScreenImage {
  std::array<Cell, kScreenRows * kScreenColumns> cells{};
  int cursor_row = 1;
  int cursor_column = 1;  // 81 while pending after column 80
  Cell& At(int row, int column) { return cells[(row - 1) * kScreenColumns + column - 1]; }
  const Cell& At(int row, int column) const {
    return cells[(row - 1) * kScreenColumns + column - 1];
  }
};

// The smallest terminal that shows the screen; rows 1-24 are enough because
// the program never prints on row 25.
inline constexpr int kLeastTerminalRows = 24;
inline constexpr int kLeastTerminalColumns = kScreenColumns;

// Shown instead of the screen on a terminal smaller than 80x24.
inline constexpr std::string_view kSmallTerminalNotice =
    "Please make this window at least 80 columns by 24 rows.";

// Turns screens into the bytes that show them on an ANSI terminal, sending
// only the cells that changed since the last frame. It keeps the screen it
// has sent and writes nothing itself.
class Renderer {
 public:
  // The terminal's size; any change redraws everything at the next frame.
  void SetTerminalSize(int rows, int columns);
  // Makes the next frame redraw everything (the terminal's contents are
  // unknown, as at the start).
  void Invalidate() { sent_.reset(); }
  // The bytes that bring the terminal to `wanted`: empty when nothing
  // changed. The cursor is hidden while cells are drawn and shown at the
  // screen's cursor at the end.
  std::string Frame(const ScreenImage& wanted);
  // The bytes that end the run on the terminal: `wanted` shown even on a
  // window too small for it (then from the top, each row clipped to the
  // window's width, rows beyond its height scrolled up), the colours reset
  // and the cursor shown at the start of a line below everything drawn, for
  // the shell's prompt. A cursor already at the start of such a line stays.
  std::string LastFrame(const ScreenImage& wanted);

 private:
  bool TooSmall() const { return rows_ < kLeastTerminalRows || columns_ < kLeastTerminalColumns; }
  int VisibleRows() const { return std::min(rows_, kScreenRows); }
  std::string ChangedCells(const ScreenImage& wanted);
  std::string NoticeFrame();
  std::string ClippedRows(const ScreenImage& wanted, int last_row);
  void MoveBelow(std::string& out, int row);
  void DrawCell(std::string& out, int row, int column, const Cell& cell);
  void MoveTo(std::string& out, int row, int column);
  void SetAttribute(std::string& out, std::uint8_t attribute);

  int rows_ = kScreenRows;
  int columns_ = kScreenColumns;
  std::optional<ScreenImage> sent_;  // empty: the terminal's contents are unknown
  bool notice_shown_ = false;
  // Where the terminal's cursor stands while drawing; 0 when unknown (after
  // the last column, where terminals differ).
  int row_ = 0;
  int column_ = 0;
  int attribute_ = -1;  // -1: unknown
};

}  // namespace dabrin
