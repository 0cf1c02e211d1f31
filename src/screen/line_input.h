#pragma once

#include <stdexcept>
#include <string>

#include "screen/console.h"
#include "screen/screen.h"

namespace dabrin {

// Ctrl-C typed while a line is being read.
class BreakPressed : public std::runtime_error {
 public:
  BreakPressed() : std::runtime_error("*Break*") {}
};

inline constexpr std::size_t kLineInputLimit = 255;

// Reads one line at the cursor: echo in the current colours, Backspace, at
// most 255 characters (a beep for more), Enter ends it with a line end.
std::string ReadLine(Screen& screen, Console& console);

}  // namespace dabrin
