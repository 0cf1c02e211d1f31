#pragma once

#include "screen/console.h"
#include "screen/screen.h"

namespace dabrin {

// The console on the process's standard input and output: a terminal in raw
// mode, or plain bytes where either side is not a terminal. The terminal is
// restored by Finish, by the destructor, at exit and on SIGTERM, SIGHUP and
// SIGQUIT.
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

  // Shows the last screen, leaves the cursor where the screen's is and
  // restores the terminal. Safe to call more than once.
  void Finish();

 private:
  struct State;
  State* state_;
  Screen& screen_;
};

}  // namespace dabrin
