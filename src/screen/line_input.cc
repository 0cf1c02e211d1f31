#include "screen/line_input.h"

namespace dabrin {

namespace {

constexpr int kCtrlC = 3;
constexpr int kBackspace = 8;
constexpr int kLineFeed = 10;
constexpr int kCarriageReturn = 13;
constexpr int kDelete = 127;

bool IsPrintable(int key) {
  return key >= 32 && key <= 255 && key != kDelete;
}

// Blanks the echo of the last character. After a character in column 80 the
// cursor is pending in column 81; after one that wrapped to column 1 the echo
// stands in column 80 of the row above.
void EraseEcho(Screen& screen) {
  int row = screen.CursorRow();
  int column = screen.CursorColumn() - 1;
  if (column < 1) {
    if (row == 1) return;
    --row;
    column = kScreenColumns;
  }
  screen.MoveCursor(row, column);
  screen.PrintText(" ", false);
  screen.MoveCursor(row, column);
}

void RemoveLastCharacter(Screen& screen, std::string& line) {
  if (line.empty()) return;
  line.pop_back();
  EraseEcho(screen);
}

void AddCharacter(Screen& screen, Console& console, std::string& line, char character) {
  if (line.size() >= kLineInputLimit) {
    console.Beep();
    return;
  }
  line += character;
  screen.PrintText(std::string_view(&line.back(), 1), false);
}

}  // namespace

std::string ReadLine(Screen& screen, Console& console) {
  std::string line;
  for (;;) {
    const int key = console.ReadKey();
    if (key == kCarriageReturn || key == kLineFeed) break;
    if (key == kCtrlC) throw BreakPressed();
    if (key == kBackspace || key == kDelete) {
      RemoveLastCharacter(screen, line);
    } else if (IsPrintable(key)) {
      AddCharacter(screen, console, line, static_cast<char>(key));
    }
  }
  screen.PrintText("", true);
  return line;
}

}  // namespace dabrin
