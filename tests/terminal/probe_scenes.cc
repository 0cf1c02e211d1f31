/*
 * Draws fixed scenes through Screen's colour, cursor and print calls. ChangeAFewCells and
 * ShowCounterValue do not clear the screen, so they add to the scene drawn before them.
 */
#include "probe_scenes.h"

#include <string>

namespace dabrin {

void DrawGlyphsAndColours(Screen& screen) {
  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte)
    every_byte += static_cast<char>(byte);
  screen.SetTextColour(7, 0);
  screen.ClearScreen();
  screen.PrintText(every_byte, false);
  for (int background = 0; background < 8; ++background) {
    for (int foreground = 0; foreground < 16; ++foreground) {
      screen.SetTextColour(foreground, background);
      screen.MoveCursor(6 + background, 1 + foreground * 4);
      // The literal is in two parts because the escape \xDB would otherwise take in A and b as hex
      // digits.
      screen.PrintText(
          "\xDB"
          "Ab",
          false);
    }
  }
  screen.SetTextColour(7, 0);
  screen.MoveCursor(20, 33);
}

void ChangeAFewCells(Screen& screen) {
  screen.SetTextColour(12, 1);
  screen.MoveCursor(9, 10);
  screen.PrintText("changed", false);
  screen.SetTextColour(15, 0);
  screen.MoveCursor(22, 42);
  screen.PrintNumber(7);
}

void DrawCounterLabel(Screen& screen) {
  screen.SetTextColour(14, 0);
  screen.ClearScreen();
  screen.MoveCursor(13, 1);
  screen.PrintText("Processing line : ", true);
}

void ShowCounterValue(Screen& screen, long value) {
  // The label fills columns 1 to 18 and ends in a blank, so the value starts on that blank.
  screen.MoveCursor(13, 18);
  screen.PrintNumber(value);
}

}  // namespace dabrin
