// Drives the terminal console the way the program does, one behaviour per
// mode, so that tests can run it in a pseudo-terminal or with pipes and look
// at what it shows:
//   scene             every glyph and colour pair; a key; a few cells change; a key
//   keys              shows the code of every key read, beeps on 'b', until 'q'
//   await             a key; a pause while keys may be typed ahead; a second key
//   wait-new          one-second waits until a key test finds a key; then reads one
//   wait-typed-ahead  a key; a key typed ahead, left unread; a one-second wait; a key test
//   counter           a key; a counter raised a million times; a key
//   signal            shows its process id and waits for keys until 'q'
//   pipe              a key, two keys, a key test, a one-second wait, a key

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "probe_scenes.h"
#include "screen/screen.h"
#include "terminal/signal_stop.h"
#include "terminal/terminal.h"

namespace dabrin {
namespace {

void ShowLine(Screen& screen, std::string_view label, long value) {
  screen.PrintText(std::string(label) + NumberText(value), true);
}

double CpuSeconds() {
  struct timespec used;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// Runs a wait and tells whether it slept rather than spun: a wait that polls
// in a loop uses about as much processor time as it lasts. Too short a wait
// tells nothing.
template <typename Wait>
bool WaitedIdle(Wait wait) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_at_start = CpuSeconds();
  wait();
  const std::chrono::duration<double> lasted = std::chrono::steady_clock::now() - start;
  return lasted.count() < 0.1 || (CpuSeconds() - cpu_at_start) * 2 < lasted.count();
}

// Runs the one-second wait; its text tells whether it lasted and slept.
std::string OneSecondWait(Console& console) {
  const auto start = std::chrono::steady_clock::now();
  const bool idle = WaitedIdle([&] { console.WaitOneSecond(); });
  const bool lasted = std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(900);
  return std::string(lasted ? "lasted its second" : "ended early") + (idle ? "" : ", busy");
}

void Scene(Screen& screen, Console& console) {
  DrawGlyphsAndColours(screen);
  console.AwaitKeystroke();
  ChangeAFewCells(screen);
  console.AwaitKeystroke();
}

void Keys(Screen& screen, Console& console) {
  screen.PrintText("keys", true);
  for (int key = 0; key != 'q';) {
    key = console.ReadKey();
    ShowLine(screen, "key", key);
    if (key == 'b') console.Beep();
  }
}

void Await(Screen& screen, Console& console) {
  screen.PrintText("ready", true);
  ShowLine(screen, "first", console.AwaitKeystroke());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  screen.PrintText("waiting", true);
  int key = 0;
  const bool idle = WaitedIdle([&] { key = console.AwaitKeystroke(); });
  ShowLine(screen, "second", key);
  screen.PrintText(idle ? "idle" : "busy", true);
}

void WaitNew(Screen& screen, Console& console) {
  screen.PrintText("waiting", true);
  for (int wait = 0; wait < 20; ++wait) {
    console.WaitOneSecond();
    if (console.KeyTest()) {
      screen.PrintText("found", true);
      break;
    }
  }
  ShowLine(screen, "next", console.ReadKey());
}

// Returns once standard input holds something to read, reading nothing.
void WaitForUnreadInput() {
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  while (poll(&input, 1, -1) < 0 && errno == EINTR) {
  }
}

void WaitTypedAhead(Screen& screen, Console& console) {
  screen.PrintText("go?", true);
  console.ReadKey();
  // Shown while the probe does not read; the wait begins once the key typed
  // meanwhile has come, still unread.
  screen.PrintText("busy", true);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  console.Update();
  WaitForUnreadInput();
  screen.PrintText(OneSecondWait(console), true);
  screen.PrintText(console.KeyTest() ? "key waiting" : "no key", true);
  console.AwaitKeystroke();
}

void Counter(Screen& screen, Console& console) {
  DrawCounterLabel(screen);
  console.AwaitKeystroke();
  for (long value = 1; value <= 1000000; ++value) {
    ShowCounterValue(screen, value);
    console.Update();
  }
  screen.MoveCursor(20, 1);
  screen.PrintText("done", false);
  console.AwaitKeystroke();
}

void Signal(Screen& screen, Console& console) {
  ShowLine(screen, "pid", getpid());
  while (console.AwaitKeystroke() != 'q') {
  }
}

void Pipe(Screen& screen, Console& console) {
  screen.PrintText("\xC9\xCD\xBB first", true);
  ShowLine(screen, "await", console.AwaitKeystroke());
  ShowLine(screen, "read", console.ReadKey());
  ShowLine(screen, "read", console.ReadKey());
  ShowLine(screen, "test", console.KeyTest() ? 1 : 0);
  screen.PrintText(OneSecondWait(console), true);
  ShowLine(screen, "await", console.AwaitKeystroke());
}

bool Run(std::string_view mode, Screen& screen, Console& console) {
  if (mode == "scene")
    Scene(screen, console);
  else if (mode == "keys")
    Keys(screen, console);
  else if (mode == "await")
    Await(screen, console);
  else if (mode == "wait-new")
    WaitNew(screen, console);
  else if (mode == "wait-typed-ahead")
    WaitTypedAhead(screen, console);
  else if (mode == "counter")
    Counter(screen, console);
  else if (mode == "signal")
    Signal(screen, console);
  else if (mode == "pipe")
    Pipe(screen, console);
  else
    return false;
  return true;
}

}  // namespace
}  // namespace dabrin

int main(int argc, char** argv) {
  using namespace dabrin;
  Screen screen;
  TerminalConsole console(screen);
  try {
    if (!Run(argc > 1 ? argv[1] : "", screen, console)) return 2;
  } catch (const SignalStop& stop) {
    console.Finish();
    return 128 + stop.signal_number();
  } catch (const InputEnded& ended) {
    screen.PrintText(ended.what(), true);
    console.Finish();
    return 3;
  }
  console.Finish();
  return 0;
}
