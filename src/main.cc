#include <fcntl.h>
#include <unistd.h>

#include "run/program.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

namespace {

// A standard descriptor that was closed at start is opened on /dev/null, so
// that no file of the run takes its number: a pipe or the listing at 0 would
// be read as the keyboard, at 1 or 2 written as the screen. A closed
// standard input then reads as the end of input.
void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

int main() {
  OpenClosedStandardDescriptors();
  dabrin::Screen screen;
  dabrin::TerminalConsole console(screen);
  dabrin::SystemClock clock;
  const int status = dabrin::RunProgram(screen, console, clock);
  console.Finish();
  return status;
}
