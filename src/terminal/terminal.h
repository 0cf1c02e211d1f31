#pragma once

#include <memory>

#include "screen/console.h"
#include "screen/screen.h"

namespace dabrin {

// The console on the process's standard input and output.
//
// Standard input a terminal: raw mode, keys decoded from what the terminal
// sends. Otherwise its bytes are the keys, in order, carriage return or line
// feed as Enter (a carriage return and line feed pair is one Enter); nothing
// counts as typed ahead, and at its end a wait for a key throws InputEnded.
//
// Standard output a terminal that can move its cursor: the screen drawn at
// its top-left by difference; at the end the last screen is written out
// whatever the window's size (clipped to a smaller one) and the cursor left
// at the start of a line below everything drawn. Otherwise (a file, a pipe,
// TERM unset, empty or "dumb") no escape sequences at all: the whole screen
// is written as text each time the program waits for input (a key, a line,
// the one-second wait) and once by Finish: 25 lines, one per row, each the
// row's characters as UTF-8 with trailing blanks removed, ended by a line
// feed. Every 25 lines are one screen; the last 25 are the screen the
// program ended with.
//
// The terminal is restored by Finish, by the destructor, at exit and after
// SIGTERM, SIGHUP, SIGQUIT and a SIGINT sent from outside, which make the next
// call throw SignalStop. SIGTSTP from outside restores it before the process
// stops; on SIGCONT raw mode comes back and the screen is drawn anew.
class TerminalConsole : public Console {
 public:
  explicit TerminalConsole(Screen& screen);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  int AwaitKeystroke() override;
  int ReadKey() override;
  bool KeyTest() override;
  void WaitOneSecond() override;
  void Beep() override;
  void Update() override;
  bool FrameDue() override;
  void ThrowIfStopped() override;

  // Shows the last screen, leaves the cursor where the screen's is and
  // restores the terminal. Safe to call more than once.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A standard descriptor that was closed at start is opened on /dev/null, so
// that no file of the run takes its number: a pipe or the listing at 0 would
// be read as the keyboard, at 1 or 2 written as the screen. A closed
// standard input then reads as the end of input.
void OpenClosedStandardDescriptors();

}  // namespace dabrin
