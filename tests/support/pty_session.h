#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch_files.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace dabrin {

// Waits fail after this long unless told otherwise; generous, because tests run in parallel.
inline constexpr std::chrono::milliseconds kPtyDefaultTimeout{10000};

// A colour that is the terminal's default (SGR 39/49) rather than one of the palette.
inline constexpr int kPtyDefaultColour = -1;
// An RGB colour that matches none of the 16 palette entries.
inline constexpr int kPtyUnmatchedColour = -2;

// TERM is xterm-256color unless set_env or unset_env say otherwise; LINES and COLUMNS are
// removed so that the program takes its size from the terminal.
struct PtyOptions {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH
  std::map<std::string, std::string> set_env{{"TERM", "xterm-256color"}};
  std::vector<std::string> unset_env{"LINES", "COLUMNS"};
  std::filesystem::path working_directory;  // empty: the test's own
  int rows = 25;
  int columns = 80;
};

// One cell of the emulated screen. Colours are ANSI palette indices 0-15 (1 red, 4 blue, 8-15
// bright; PcColourFromAnsi gives the PC number), 256-colour indices as they are,
// kPtyDefaultColour or kPtyUnmatchedColour.
struct PtyCell {
  char32_t code_point = U' ';  // a blank or never-written cell reads as U+0020
  std::string text = " ";      // UTF-8 of the cell with combining characters; "" and code
                               // point 0 for the right half of a wide character
  int width = 1;
  int foreground = kPtyDefaultColour;
  int background = kPtyDefaultColour;
  bool bold = false;
  bool underline = false;
  bool italic = false;
  bool blink = false;
  bool reverse = false;
};

// 1-based row and column.
struct PtyPosition {
  int row = 0;
  int column = 0;
  friend bool operator==(const PtyPosition&, const PtyPosition&) = default;
};
std::ostream& operator<<(std::ostream& out, const PtyPosition& position);

// How the program ended, as far as the harness knows.
struct PtyExit {
  bool running = true;  // still running when the wait timed out
  bool exited = false;  // ended through exit(); exit_code is valid
  int exit_code = -1;
  int signal = 0;  // the signal that killed it, or 0
  // "exit status 0", "killed by signal 15 (Terminated)" or "still running".
  std::string Describe() const;
};

// A program running in a pseudo-terminal whose output is read back through libvterm.
// The screen is only brought up to date by the wait functions and ReadAvailable, so queries
// between two waits see one consistent screen. Wait for the program's screen before sending
// keys or signals that it must see: a shell may lose a Ctrl-C sent while it starts a command.
class PtySession {
 public:
  // Starts the program; throws std::runtime_error when the pseudo-terminal cannot be made.
  // A program that cannot be executed exits with status 127 after printing why.
  explicit PtySession(PtyOptions options);
  // Kills the program's process group if it still runs and reaps it.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Writes raw bytes to the program as if typed, e.g. "\x1b[A", "\r", "\x03", "x14\r".
  void SendKeys(std::string_view bytes);
  // Sends a signal to the program (not to its children).
  void SendSignal(int signal);
  // Sends SIGKILL to the program's whole process group.
  void Kill();
  // Changes the window size: the emulator and the pseudo-terminal (the program gets SIGWINCH).
  void Resize(int rows, int columns);

  // Feeds whatever the program has written so far into the emulator without waiting.
  void ReadAvailable();
  // Succeeds once the screen shows `text` within one row.
  ::testing::AssertionResult WaitForText(std::string_view text,
                                         std::chrono::milliseconds timeout = kPtyDefaultTimeout);
  // Succeeds once row `row` (trailing blanks trimmed) equals `text`.
  ::testing::AssertionResult WaitForRow(int row, std::string_view text,
                                        std::chrono::milliseconds timeout = kPtyDefaultTimeout);
  // Succeeds once the cursor stands at (row, column).
  ::testing::AssertionResult WaitForCursor(int row, int column,
                                           std::chrono::milliseconds timeout = kPtyDefaultTimeout);
  // Succeeds once `ready` holds; `what` names it in the failure message.
  ::testing::AssertionResult WaitUntil(const std::function<bool()>& ready, std::string_view what,
                                       std::chrono::milliseconds timeout = kPtyDefaultTimeout);
  // Succeeds once the program has written nothing for `quiet` (or has closed the terminal).
  ::testing::AssertionResult WaitForQuiet(std::chrono::milliseconds quiet,
                                          std::chrono::milliseconds timeout = kPtyDefaultTimeout);
  // Waits for the program to end, reading its output meanwhile and after; running if timed out.
  PtyExit WaitForExit(std::chrono::milliseconds timeout = kPtyDefaultTimeout);
  // Feeds what the program has written so far; true once it has ended.
  bool Ended();
  // Succeeds once the program has exited normally with `code`.
  ::testing::AssertionResult WaitForExitCode(
      int code, std::chrono::milliseconds timeout = kPtyDefaultTimeout);

  // The cell at (row, column); a position off the screen gives a default cell.
  PtyCell CellAt(int row, int column) const;
  // The character at (row, column) as a code point.
  char32_t CharAt(int row, int column) const { return CellAt(row, column).code_point; }
  // The foreground palette index at (row, column).
  int ForegroundAt(int row, int column) const { return CellAt(row, column).foreground; }
  // The background palette index at (row, column).
  int BackgroundAt(int row, int column) const { return CellAt(row, column).background; }
  // The cell's colours as a PC text attribute (PC foreground + 16 x PC background, see
  // PcColourFromAnsi); -1 unless both are palette colours and the background is 0-7. A default
  // colour is not taken for grey on black: a terminal's theme may differ.
  int PcAttributeAt(int row, int column) const;
  // The text of `count` cells from (row, column) as UTF-8, blanks kept.
  std::string TextAt(int row, int column, int count) const;
  // The text of a row as UTF-8, trailing blanks trimmed.
  std::string RowText(int row) const;
  // Whether a row of the screen holds `text`.
  bool Shows(std::string_view text) const;
  // Every row, numbered, with the cursor position: for failure messages.
  std::string ScreenDump() const;
  // The cursor position; after printing in the last column it stays on that column.
  PtyPosition Cursor() const;
  // Whether the program has asked for the cursor to be shown.
  bool CursorVisible() const { return cursor_visible_; }
  // Whether the program has switched to the alternate screen.
  bool AltScreenActive() const { return alt_screen_; }
  // The emulated screen's size, as started or last resized.
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

  // Every byte the program has written to the terminal so far.
  const std::string& Output() const { return output_; }
  // The number of bytes the program has written to the terminal so far.
  std::size_t BytesRead() const { return output_.size(); }
  // How many times the program rang the bell (byte 7).
  int BellCount() const { return bells_; }
  // How many lines have scrolled off the top of the screen.
  int ScrolledOffLines() const { return scrolled_off_; }
  // The program's process id (also its process group).
  pid_t Pid() const { return pid_; }

 private:
  void Start(const PtyOptions& options);
  void SetUpEmulator();
  bool ReadOutput(std::chrono::milliseconds wait);
  void Feed(const char* bytes, std::size_t length);
  void WriteToProgram(std::string_view bytes);
  bool Reap(bool block);
  ::testing::AssertionResult Failure(std::string_view what) const;

  pid_t pid_ = -1;
  int master_fd_ = -1;
  bool hung_up_ = false;
  PtyExit end_;
  int rows_ = 25;
  int columns_ = 80;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  std::string output_;
  std::string replies_;
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  int bells_ = 0;
  int scrolled_off_ = 0;
  std::chrono::steady_clock::time_point last_output_;

  friend struct PtySessionCallbacks;
};

// The PC text colour (1 blue, 4 red, 14 yellow...) shown by ANSI palette index `ansi`
// (1 red, 4 blue, 11 bright yellow...): bits 0 and 2 trade places. -1 outside 0-15.
int PcColourFromAnsi(int ansi);

}  // namespace dabrin
