#pragma once

#include "screen/screen.h"

namespace dabrin {

// Screens drawn both by the terminal probe and, in memory, by the tests that
// compare the probe's terminal with them.

// All 256 bytes side by side in rows 1-4, and every foreground on every
// background in rows 6-13.
void DrawGlyphsAndColours(Screen& screen);

// A few cells changed, as a counter or a countdown changes them.
void ChangeAFewCells(Screen& screen);

// The label of the counter that the probe raises.
void DrawCounterLabel(Screen& screen);

// One step of the counter: the value after its label, as the status panel
// shows it.
void ShowCounterValue(Screen& screen, long value);

}  // namespace dabrin
