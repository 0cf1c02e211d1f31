#include "terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/cp437.h"
#include "terminal/key_decoder.h"
#include "terminal/renderer.h"
#include "terminal/signal_stop.h"
#include "terminal/signals.h"

namespace dabrin {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kOneSecond{1000};
// While the program runs without waiting, frames go out at most this often.
constexpr milliseconds kFrameInterval{33};
// Process-wide, because atexit and std::terminate see nothing else.
struct termios g_saved_termios;
volatile sig_atomic_t g_raw_mode = 0;
std::terminate_handler g_previous_terminate = nullptr;

// Safe to run any number of times, from anywhere.
void RestoreTerminalMode() {
  if (!g_raw_mode) return;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved_termios);
  g_raw_mode = 0;
}

[[noreturn]] void RestoreAndTerminate() {
  RestoreTerminalMode();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// Saves the terminal's settings and registers their restore at once. Output
// processing stays on for the plain text form, whose lines end in a line feed.
bool EnterRawMode(bool drawn_output) {
  static bool restore_registered = false;
  if (g_raw_mode) return true;
  if (tcgetattr(STDIN_FILENO, &g_saved_termios) != 0) return false;
  if (!restore_registered) {
    std::atexit(RestoreTerminalMode);
    g_previous_terminate = std::set_terminate(RestoreAndTerminate);
    restore_registered = true;
  }
  struct termios raw = g_saved_termios;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  if (drawn_output) raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  // No ISIG: Ctrl-C is the key 3, as on the PC keyboard.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_raw_mode = 1;
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) {
    g_raw_mode = 0;
    return false;
  }
  return true;
}

// A terminal that cannot move its cursor gets the plain text form, as a file
// or a pipe does.
bool AddressesTheCursor(const char* term) {
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

milliseconds SteadyNow() {
  return std::chrono::duration_cast<milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

// A clock read without a system call (the coarse clock lives in the vDSO),
// cheap enough for every Update.
milliseconds CoarseNow() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return milliseconds(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// No time given: wait as long as it takes.
int PollTimeout(std::optional<milliseconds> remaining) {
  if (!remaining) return -1;
  return remaining->count() < 0 ? 0 : static_cast<int>(remaining->count());
}

ScreenImage TakeImage(const Screen& screen) {
  ScreenImage image;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      image.At(row, column) = screen.At(row, column);
    }
  }
  image.cursor_row = screen.CursorRow();
  image.cursor_column = screen.CursorColumn();
  return image;
}

// The screen as plain text: 25 lines of UTF-8, trailing blanks removed.
std::string ScreenText(const Screen& screen) {
  std::string text;
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string line;
    for (int column = 1; column <= kScreenColumns; ++column) {
      line += Cp437Utf8(screen.At(row, column).character);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace

// What goes to standard output: the screen drawn by difference on a terminal
// that can move its cursor, else as plain text.
struct ScreenOutput {
  explicit ScreenOutput(Screen& model) : screen(model) {}
  void ShowScreen();
  void Present();
  void ShowLastFrame();
  void Write(std::string_view bytes);
  void QueryTerminalSize();
  bool FrameDue() const { return terminal && CoarseNow() - last_frame >= kFrameInterval; }

  Screen& screen;
  bool terminal = false;
  bool gone = false;
  Renderer renderer;
  milliseconds last_frame{-kFrameInterval};
};

// What comes from standard input: keys decoded from a terminal's bytes, or a
// pipe's or file's bytes as keys.
struct KeyInput {
  void TakeBytes(const char* bytes, std::size_t count);
  void DecodeKeys();

  bool terminal = false;
  bool ended = false;
  bool after_carriage_return = false;  // plain input only
  KeyDecoder decoder;
  std::deque<int> keys;
};

struct TerminalConsole::State {
  explicit State(Screen& model);
  void Finish();
  void CheckSignals();
  void Suspend();
  void Resume();
  bool SignalPending() const { return signals && signals->AnyPending(); }
  bool ReadInput(std::optional<milliseconds> timeout);
  void TakeInWaitingInput();
  void CompleteHeldKey();
  void DiscardTypedAhead();
  int NextKey();
  bool WaitForNewInput(milliseconds timeout);

  std::optional<SignalWatch> signals;
  ScreenOutput output;
  KeyInput input;
  bool finished = false;
};

TerminalConsole::State::State(Screen& model) : output(model) {
  const bool output_is_terminal = isatty(STDOUT_FILENO);
  output.terminal = output_is_terminal && AddressesTheCursor(std::getenv("TERM"));
  input.terminal = isatty(STDIN_FILENO) && EnterRawMode(output.terminal);
  // On a terminal, a stop from outside restores it first (see Suspend).
  signals.emplace(input.terminal || output_is_terminal ? SignalWatch::JobControl::kCaught
                                                       : SignalWatch::JobControl::kDefault);
  if (output.terminal) output.QueryTerminalSize();
}

void TerminalConsole::State::Finish() {
  if (finished) return;
  finished = true;
  if (output.terminal) {
    output.ShowLastFrame();
  } else {
    output.ShowScreen();
  }
  RestoreTerminalMode();
  signals.reset();
}

// SIGTSTP from outside (Ctrl-Z typed in raw mode is only a key): the terminal
// as the shell wants it, then the stop; the dialogue goes on after SIGCONT.
void TerminalConsole::State::Suspend() {
  if (output.terminal) output.ShowLastFrame();
  RestoreTerminalMode();
  signals->StopProcess();
  Resume();
}

// Going on after a stop: raw mode again and the whole screen drawn again.
// After SIGSTOP, which leaves no time to restore the terminal, the shell may
// have set its own modes: raw mode is set anew all the same.
void TerminalConsole::State::Resume() {
  signals->TakeContinue();
  if (input.terminal) {
    RestoreTerminalMode();
    EnterRawMode(output.terminal);
  }
  if (output.terminal) {
    output.QueryTerminalSize();
    output.renderer.Invalidate();
  }
  output.ShowScreen();
}

void TerminalConsole::State::CheckSignals() {
  if (!signals) return;
  const int signal_number = signals->PendingStop();
  if (signal_number != 0) {
    // Finish shows the last screen; the handlers stay until then, so that a
    // second signal cannot cut short the run's own clean-up.
    RestoreTerminalMode();
    throw SignalStop(signal_number);
  }
  if (signals->TakeSuspend()) {
    Suspend();
  } else if (signals->TakeContinue()) {
    Resume();  // stopped by SIGSTOP, which cannot be caught
  }
  if (signals->TakeResize() && output.terminal) {
    output.QueryTerminalSize();
    output.Present();
  }
}

// On a terminal what changed; otherwise the whole screen as text.
void ScreenOutput::ShowScreen() {
  if (terminal) {
    Present();
  } else {
    Write(ScreenText(screen));
  }
}

void ScreenOutput::Present() {
  if (!terminal || gone) return;
  Write(renderer.Frame(TakeImage(screen)));
  last_frame = CoarseNow();
}

// The whole screen, whatever the window's size (a new size may not have been
// taken in yet), with the cursor left below it.
void ScreenOutput::ShowLastFrame() {
  QueryTerminalSize();
  Write(renderer.LastFrame(TakeImage(screen)));
}

// Each frame goes out in one call; a terminal that is gone (EIO after a
// hangup, EPIPE) is written to no more.
void ScreenOutput::Write(std::string_view bytes) {
  while (!bytes.empty() && !gone) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EAGAIN) {
      struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
      poll(&out, 1, -1);
    } else if (written == 0 || errno != EINTR) {
      gone = true;
    }
  }
}

void ScreenOutput::QueryTerminalSize() {
  struct winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    renderer.SetTerminalSize(kScreenRows, kScreenColumns);
  } else {
    renderer.SetTerminalSize(size.ws_row, size.ws_col);
  }
}

// Waits up to `timeout` (no timeout: for ever) for input or a signal and
// takes in what input there is. True when bytes arrived.
bool TerminalConsole::State::ReadInput(std::optional<milliseconds> timeout) {
  struct pollfd fds[2] = {{input.ended ? -1 : STDIN_FILENO, POLLIN, 0},
                          {signals ? signals->WakeDescriptor() : -1, POLLIN, 0}};
  const int ready = poll(fds, 2, PollTimeout(timeout));
  if (ready > 0 && fds[1].revents != 0) signals->DrainWake();
  CheckSignals();
  if (ready <= 0 || fds[0].revents == 0) return false;
  char bytes[4096];
  const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
  if (count > 0) {
    input.TakeBytes(bytes, static_cast<std::size_t>(count));
    return true;
  }
  if (count == 0 || (errno != EINTR && errno != EAGAIN)) input.ended = true;
  return false;
}

void KeyInput::TakeBytes(const char* bytes, std::size_t count) {
  if (terminal) {
    decoder.Feed(std::string_view(bytes, count), SteadyNow());
    DecodeKeys();
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const bool line_feed_of_pair = byte == '\n' && after_carriage_return;
    after_carriage_return = byte == '\r';
    if (line_feed_of_pair) continue;
    keys.push_back(byte == '\n' ? kKeyEnter : byte);
  }
}

void KeyInput::DecodeKeys() {
  while (auto key = decoder.Next(SteadyNow()))
    keys.push_back(*key);
}

// Reads whatever input is waiting without waiting for more.
void TerminalConsole::State::TakeInWaitingInput() {
  while (ReadInput(milliseconds(0))) {
  }
}

// An Esc or part of a sequence just read: wait out its short deadline so
// that the key is whole when the caller looks.
void TerminalConsole::State::CompleteHeldKey() {
  while (auto deadline = input.decoder.Deadline()) {
    const milliseconds now = SteadyNow();
    if (now >= *deadline) break;
    ReadInput(*deadline - now);
  }
  input.DecodeKeys();
}

void TerminalConsole::State::DiscardTypedAhead() {
  TakeInWaitingInput();
  input.keys.clear();
  input.decoder.Clear();
}

int TerminalConsole::State::NextKey() {
  while (input.keys.empty()) {
    if (input.ended) throw InputEnded();
    const auto deadline = input.decoder.Deadline();
    ReadInput(deadline ? std::optional(*deadline - SteadyNow()) : std::nullopt);
    if (deadline) input.DecodeKeys();
  }
  const int key = input.keys.front();
  input.keys.pop_front();
  return key;
}

// True when input arrived within `timeout`. A new window size does not end
// the wait early; a signal that stops the run ends it with SignalStop.
bool TerminalConsole::State::WaitForNewInput(milliseconds timeout) {
  const milliseconds end = SteadyNow() + timeout;
  for (milliseconds now = SteadyNow(); now < end; now = SteadyNow()) {
    if (ReadInput(end - now)) return true;
  }
  return false;
}

TerminalConsole::TerminalConsole(Screen& screen) : state_(std::make_unique<State>(screen)) {}

TerminalConsole::~TerminalConsole() {
  try {
    Finish();
  } catch (...) {
    RestoreTerminalMode();
  }
}

int TerminalConsole::AwaitKeystroke() {
  state_->CheckSignals();
  // Typed-ahead keys are thrown away before the screen is shown, so any key
  // pressed once it stands counts.
  if (state_->input.terminal) state_->DiscardTypedAhead();
  state_->output.ShowScreen();
  return state_->NextKey();
}

int TerminalConsole::ReadKey() {
  state_->CheckSignals();
  state_->output.ShowScreen();
  return state_->NextKey();
}

bool TerminalConsole::KeyTest() {
  state_->CheckSignals();
  state_->output.Present();
  KeyInput& input = state_->input;
  if (input.keys.empty()) {
    state_->ReadInput(milliseconds(0));
    if (input.terminal) input.DecodeKeys();
  }
  if (input.keys.empty()) return false;
  input.keys.pop_front();
  return true;
}

void TerminalConsole::WaitOneSecond() {
  State& state = *state_;
  state.CheckSignals();
  state.output.ShowScreen();
  if (!state.input.terminal) {
    // Nothing is typed ahead in a pipe or file: a byte there is a key now.
    if (state.input.keys.empty()) state.WaitForNewInput(kOneSecond);
    return;
  }
  // Input that came before the wait is taken in first: only input arriving
  // during the wait ends it early.
  state.TakeInWaitingInput();
  if (state.WaitForNewInput(kOneSecond)) state.CompleteHeldKey();
}

void TerminalConsole::Beep() {
  state_->CheckSignals();
  if (!state_->output.terminal) return;  // the text form stays plain lines
  state_->output.Present();
  state_->output.Write("\a");
}

void TerminalConsole::Update() {
  if (state_->SignalPending()) state_->CheckSignals();
  if (state_->output.FrameDue()) state_->output.Present();
}

bool TerminalConsole::FrameDue() {
  // A signal or a new size is seen by the Update that follows.
  if (state_->SignalPending()) return true;
  return state_->output.FrameDue();
}

void TerminalConsole::ThrowIfStopped() {
  if (state_->SignalPending()) state_->CheckSignals();
}

void TerminalConsole::Finish() {
  state_->Finish();
}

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

}  // namespace dabrin
