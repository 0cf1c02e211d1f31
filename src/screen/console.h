#pragma once

#include <stdexcept>

#include "screen/screen.h"

namespace dabrin {

// Thrown by a console whose keyboard input has ended (a pipe or file at its
// end) when the program waits for a key or a line.
class InputEnded : public std::runtime_error {
 public:
  InputEnded() : std::runtime_error("Input past end of file") {}
};

// The host side of the screen model: shows it and reads the keyboard. Every
// wait for the keyboard shows the screen as it stands first.
class Console {
 public:
  virtual ~Console() = default;

  // Discards keys typed earlier, waits for a new key and returns its code:
  // the character code (1-255), or a negative code for a key without one.
  virtual int AwaitKeystroke() = 0;
  // Waits for the next key, typed-ahead keys included (line input).
  virtual int ReadKey() = 0;
  // Takes a waiting key if there is one; true when there was.
  virtual bool KeyTest() = 0;
  // Waits about one second, less if a key arrives; the key stays waiting.
  virtual void WaitOneSecond() = 0;
  virtual void Beep() = 0;
  // The screen changed while the program runs on without waiting; shows it
  // now and then, not on every call.
  virtual void Update() = 0;
  // True when the next Update would show the screen, so that a caller that
  // changes it all the time may bring it up to date only then. A console
  // that shows every change is always due.
  virtual bool FrameDue() { return true; }
  // Throws SignalStop (terminal/signal_stop.h) when a signal asked the run
  // to stop; cheap enough to call for every buffer the listing pass reads or
  // writes.
  virtual void ThrowIfStopped() {}
};

}  // namespace dabrin
