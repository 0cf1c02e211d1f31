#include "run/program.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

int main() {
  dabrin::Screen screen;
  dabrin::TerminalConsole console(screen);
  dabrin::SystemClock clock;
  const int status = dabrin::RunProgram(screen, console, clock);
  console.Finish();
  return status;
}
