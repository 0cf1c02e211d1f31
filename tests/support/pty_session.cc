/*
 * Runs a program on a pseudo-terminal and keeps its screen in a libvterm emulator, so that tests
 * can wait for text, colours, the cursor or the program's end. ReadOutput takes bytes from the
 * terminal and Feed gives them to the emulator, then sends the emulator's answers back to the
 * program. Nothing reads in the background: the screen changes only while a method here is
 * reading, which is why the waits read between their checks. Two facts are tracked apart: hung_up_
 * says that the terminal is closed, end_ that the child has been collected.
 */
#include "support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include "support/exec_arguments.h"

extern char** environ;

namespace dabrin {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// libvterm hands `user` back as the plain session pointer it was given, so a session must keep its
// address while its emulator lives.
struct PtySessionCallbacks {
  // Only stores the bytes: this runs inside vterm_input_write, and sending them from here could
  // read more output and enter the emulator again. Feed sends them afterwards.
  static void Reply(const char* bytes, std::size_t length, void* user) {
    static_cast<PtySession*>(user)->replies_.append(bytes, length);
  }
  static int TermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* session = static_cast<PtySession*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) session->cursor_visible_ = value->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) session->alt_screen_ = value->boolean != 0;
    return 1;
  }
  static int Bell(void* user) {
    ++static_cast<PtySession*>(user)->bells_;
    return 1;
  }
  static int PushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<PtySession*>(user)->scrolled_off_;
    return 1;
  }
};

namespace {

// libvterm keeps a pointer to the callbacks, so they live as long as the program.
VTermScreenCallbacks MakeScreenCallbacks() {
  VTermScreenCallbacks callbacks{};
  callbacks.settermprop = &PtySessionCallbacks::TermProp;
  callbacks.bell = &PtySessionCallbacks::Bell;
  callbacks.sb_pushline = &PtySessionCallbacks::PushLine;
  return callbacks;
}
const VTermScreenCallbacks kScreenCallbacks = MakeScreenCallbacks();

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// U+2500, for example, takes the three-byte branch and becomes E2 94 80.
void AppendUtf8(std::string& out, char32_t c) {
  auto byte = [&out](unsigned value) { out.push_back(static_cast<char>(value)); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

// libvterm marks the right half of a wide character with -1 and a never-written cell with 0.
void ReadGlyph(const VTermScreenCell& cell, PtyCell& result) {
  // The right half gets empty text, so joining the cells of a row yields a wide character once. A
  // never-written cell leaves `result` as it came.
  if (cell.chars[0] == static_cast<uint32_t>(-1)) {
    result.code_point = 0;
    result.text.clear();
  } else if (cell.chars[0] != 0) {
    result.code_point = cell.chars[0];
    result.text.clear();
    // Combining marks follow the base character in the same cell: `text` gets them all,
    // `code_point` only the base.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      AppendUtf8(result.text, cell.chars[i]);
    }
  }
}

std::vector<std::string> BuildEnvironment(const PtyOptions& options) {
  // Later steps win: set_env replaces inherited values and unset_env removes last, so a name in
  // both ends up absent.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t equals = text.find('=');
    if (equals != std::string_view::npos) {
      variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  for (const auto& [name, value] : options.set_env)
    variables[name] = value;
  for (const auto& name : options.unset_env)
    variables.erase(name);
  std::vector<std::string> environment;
  for (const auto& [name, value] : variables)
    environment.push_back(name + "=" + value);
  return environment;
}

// Runs in the forked child, so it sticks to calls that are safe after fork.
[[noreturn]] void ExecChild(const char* directory, char** argv, char** envp) {
  // Blocked and ignored signals survive exec, so both are reset here; otherwise the program would
  // inherit whatever the test process had set up.
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    std::signal(signal_number, SIG_DFL);
  }
  if (directory[0] != '\0' && chdir(directory) != 0) {
    std::fprintf(stderr, "cannot enter %s: %s\r\n", directory, std::strerror(errno));
    // _exit skips the exit handlers and buffered output copied from the test process. The message
    // above goes to the new terminal, so it shows up in the emulated screen.
    _exit(127);
  }
  // Set before execvp, which searches the PATH of the current environment: a PATH from the options
  // therefore decides which program is found.
  environ = envp;
  execvp(argv[0], argv);
  std::fprintf(stderr, "cannot run %s: %s\r\n", argv[0], std::strerror(errno));
  _exit(127);
}

bool WaitReadable(int fd, milliseconds wait) {
  pollfd entry{fd, POLLIN, 0};
  // A negative timeout would make poll wait without end, so a deadline already past becomes 0.
  int timeout = static_cast<int>(std::max<milliseconds::rep>(0, wait.count()));
  int ready = poll(&entry, 1, timeout);
  // A hang-up without data also counts as readable; the read that follows then discovers it.
  return ready > 0;
}

void SleepFor(milliseconds wait) {
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

// Rounds towards zero, so less than a millisecond left already counts as expired.
milliseconds Remaining(steady_clock::time_point deadline) {
  return std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
}

// libvterm reports SGR 30-37, 90-97 and 40-47 as palette indices; RGB colours are matched
// against its 16-colour palette.
int PaletteIndex(const VTermState* state, const VTermColor& colour) {
  // Tested first because a default colour also carries a concrete value, which could otherwise be
  // taken for a palette entry.
  if ((colour.type & VTERM_COLOR_DEFAULT_MASK) != 0) return kPtyDefaultColour;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  // The lowest matching index wins if two palette entries have the same RGB value.
  for (int index = 0; index < 16; ++index) {
    VTermColor entry{};
    vterm_state_get_palette_color(state, index, &entry);
    vterm_state_convert_color_to_rgb(state, &entry);
    if (entry.rgb.red == colour.rgb.red && entry.rgb.green == colour.rgb.green &&
        entry.rgb.blue == colour.rgb.blue) {
      return index;
    }
  }
  return kPtyUnmatchedColour;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const PtyPosition& position) {
  return out << "(row " << position.row << ", column " << position.column << ")";
}

std::string PtyExit::Describe() const {
  if (running) return "still running";
  if (exited) return "exit status " + std::to_string(exit_code);
  return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

PtySession::PtySession(PtyOptions options) : rows_(options.rows), columns_(options.columns) {
  if (options.argv.empty()) throw std::invalid_argument("PtySession needs a program to run");
  SetUpEmulator();
  try {
    Start(options);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the emulator is freed
    // here.
    vterm_free(vterm_);
    throw;
  }
}

PtySession::~PtySession() {
  if (end_.running) {
    // forkpty makes the child the leader of its own session and group, so the negative pid reaches
    // its descendants in that group too. The second kill covers a child that has not got that far
    // yet.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    // At most 1000 tries of 5 ms, about 5 seconds, so a child that cannot be collected does not
    // hang the tests.
    for (int tries = 0; tries < 1000 && !Reap(false); ++tries)
      SleepFor(milliseconds(5));
  }
  close(master_fd_);
  vterm_free(vterm_);
}

void PtySession::SetUpEmulator() {
  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, &PtySessionCallbacks::Reply, this);
  state_ = vterm_obtain_state(vterm_);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  // The reset comes after the callbacks are set, as it announces the starting properties, such as
  // a visible cursor, through TermProp.
  vterm_screen_reset(screen_, 1);
}

void PtySession::Start(const PtyOptions& options) {
  // Everything the child needs is built before the fork: allocating memory afterwards could
  // deadlock if another thread held the allocator's lock.
  std::vector<std::string> arguments = options.argv;
  std::vector<std::string> environment = BuildEnvironment(options);
  std::vector<char*> argv = ExecArguments(arguments);
  std::vector<char*> envp = ExecArguments(environment);
  std::string directory = options.working_directory.string();
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);

  // The size is given at creation, so the program finds the right one at its first look.
  pid_ = forkpty(&master_fd_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error(SystemError("forkpty"));
  if (pid_ == 0) ExecChild(directory.c_str(), argv.data(), envp.data());
  end_ = PtyExit{};
  last_output_ = steady_clock::now();
  // Keeps programs started later from inheriting this end of the terminal and holding it open.
  fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
  // Non-blocking mode lets ReadOutput drain until EAGAIN and lets WriteToProgram notice that the
  // input is full.
  fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
}

void PtySession::SendKeys(std::string_view bytes) {
  WriteToProgram(bytes);
}

void PtySession::SendSignal(int signal) {
  // Reaches the program alone, while Kill reaches its whole group. Once the child is collected its
  // pid may belong to another process, hence the check in both.
  if (end_.running) kill(pid_, signal);
}

void PtySession::Kill() {
  if (end_.running) kill(-pid_, SIGKILL);
}

void PtySession::Resize(int rows, int columns) {
  // Output already waiting was laid out for the old size, so it is read before the emulator
  // changes. The ioctl comes last because it signals the program, whose redraw must meet an
  // emulator of the new size.
  ReadAvailable();
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vterm_, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_fd_, TIOCSWINSZ, &size);
}

void PtySession::ReadAvailable() {
  ReadOutput(milliseconds(0));
}

// Reads everything that is there after waiting up to `wait` for the first byte; true if any.
bool PtySession::ReadOutput(milliseconds wait) {
  if (hung_up_) {
    // A closed terminal would make poll return at once; this short sleep keeps callers that still
    // wait for the child from spinning.
    SleepFor(std::min(wait, milliseconds(10)));
    return false;
  }
  if (!WaitReadable(master_fd_, wait)) return false;
  bool got_any = false;
  char buffer[65536];
  for (;;) {
    ssize_t count = read(master_fd_, buffer, sizeof buffer);
    if (count > 0) {
      Feed(buffer, static_cast<std::size_t>(count));
      got_any = true;
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      // EIO (or end of file) means every holder of the terminal has closed it.
      if (count == 0 || errno != EAGAIN) hung_up_ = true;
      return got_any;
    }
  }
}

void PtySession::Feed(const char* bytes, std::size_t length) {
  output_.append(bytes, length);
  last_output_ = steady_clock::now();
  vterm_input_write(vterm_, bytes, length);
  if (!replies_.empty()) {
    std::string replies;
    // Taken out before sending, because WriteToProgram may read and so call Feed again; answers
    // left in replies_ would then be sent twice.
    replies.swap(replies_);
    WriteToProgram(replies);
  }
}

// Keeps reading while the program's input is full, so neither side can block the other.
void PtySession::WriteToProgram(std::string_view bytes) {
  steady_clock::time_point deadline = steady_clock::now() + kPtyDefaultTimeout;
  while (!bytes.empty()) {
    ssize_t count = write(master_fd_, bytes.data(), bytes.size());
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    } else if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The deadline covers the whole text, not each piece. When it passes, the test is marked as
      // failed and the rest is dropped, but the caller goes on.
      if (Remaining(deadline).count() <= 0) {
        ADD_FAILURE() << "the program did not read its input; " << bytes.size()
                      << " bytes not sent\n"
                      << ScreenDump();
        return;
      }
      ReadOutput(milliseconds(10));
    } else {
      return;  // the terminal is gone: the program has ended
    }
  }
}

// Collects the program's end if it has come (waiting for it if `block`); true once ended.
bool PtySession::Reap(bool block) {
  if (!end_.running) return true;
  int status = 0;
  pid_t result = waitpid(pid_, &status, block ? 0 : WNOHANG);
  // With WNOHANG, 0 means that the child is still running. An error gives false as well and leaves
  // end_ unchanged.
  if (result != pid_) return false;
  end_.running = false;
  end_.exited = WIFEXITED(status);
  // A program killed by a signal has no exit status, so exit_code is -1 and `signal` holds the
  // number.
  end_.exit_code = end_.exited ? WEXITSTATUS(status) : -1;
  end_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return true;
}

::testing::AssertionResult PtySession::WaitUntil(const std::function<bool()>& ready,
                                                 std::string_view what, milliseconds timeout) {
  steady_clock::time_point deadline = steady_clock::now() + timeout;
  // Reading first lets `ready` judge the current screen, even with a timeout of 0.
  ReadAvailable();
  while (!ready()) {
    // Both are required: a child can be gone while its last output is still unread, and that
    // output may be what `ready` waits for. Reap is not tried until the hang-up has been seen.
    if (hung_up_ && Reap(false)) {
      return Failure("the program ended (" + end_.Describe() + ") before " + std::string(what));
    }
    milliseconds left = Remaining(deadline);
    if (left.count() <= 0) {
      return Failure("timed out after " + std::to_string(timeout.count()) + " ms waiting for " +
                     std::string(what));
    }
    // Wakes at least every 20 ms without output, as `ready` may depend on something other than the
    // screen.
    ReadOutput(std::min(left, milliseconds(20)));
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PtySession::WaitForText(std::string_view text, milliseconds timeout) {
  return WaitUntil([this, text] { return Shows(text); },
                   "the screen to show \"" + std::string(text) + "\"", timeout);
}

::testing::AssertionResult PtySession::WaitForRow(int row, std::string_view text,
                                                  milliseconds timeout) {
  // The whole row must equal `text`, apart from trailing blanks, which RowText drops; WaitForText
  // accepts a part of any row.
  return WaitUntil([this, row, text] { return RowText(row) == text; },
                   "row " + std::to_string(row) + " to read \"" + std::string(text) + "\"",
                   timeout);
}

::testing::AssertionResult PtySession::WaitForCursor(int row, int column, milliseconds timeout) {
  PtyPosition wanted{row, column};
  std::ostringstream what;
  what << "the cursor at " << wanted;
  return WaitUntil([this, wanted] { return Cursor() == wanted; }, what.str(), timeout);
}

::testing::AssertionResult PtySession::WaitForQuiet(milliseconds quiet, milliseconds timeout) {
  steady_clock::time_point deadline = steady_clock::now() + timeout;
  ReadAvailable();
  for (;;) {
    // Silence counts from the last output, not from this call: with `quiet` at 200 ms and the last
    // byte 300 ms ago, the wait succeeds at once. A hang-up counts as quiet too.
    auto silent = std::chrono::duration_cast<milliseconds>(steady_clock::now() - last_output_);
    if (hung_up_ || silent >= quiet) return ::testing::AssertionSuccess();
    milliseconds left = Remaining(deadline);
    if (left.count() <= 0) {
      return Failure("timed out after " + std::to_string(timeout.count()) +
                     " ms waiting for the output to pause for " + std::to_string(quiet.count()) +
                     " ms");
    }
    // Sleeps only for what is missing: after 150 of 200 ms, at most 50 more. New output restarts
    // the count through last_output_.
    ReadOutput(std::min(left, quiet - silent));
  }
}

PtyExit PtySession::WaitForExit(milliseconds timeout) {
  steady_clock::time_point deadline = steady_clock::now() + timeout;
  while (!Reap(false)) {
    milliseconds left = Remaining(deadline);
    if (left.count() <= 0) return end_;
    // Reading goes on while waiting, because a program blocked on a full terminal would never
    // reach its exit. On a timeout the returned end_ still says `running`.
    ReadOutput(std::min(left, milliseconds(20)));
  }
  // What the program wrote last may still be on its way; a child that it left behind may keep
  // the terminal open, so stop at a pause rather than waiting for the hang-up alone.
  steady_clock::time_point drain_deadline = steady_clock::now() + milliseconds(2000);
  while (!hung_up_ && Remaining(drain_deadline).count() > 0) {
    if (!ReadOutput(milliseconds(100))) break;
  }
  return end_;
}

bool PtySession::Ended() {
  // Lets a test that merely polls for the end keep the program's output flowing.
  ReadAvailable();
  return Reap(false);
}

::testing::AssertionResult PtySession::WaitForExitCode(int code, milliseconds timeout) {
  PtyExit end = WaitForExit(timeout);
  std::string wanted = "exit status " + std::to_string(code);
  if (end.running) {
    return Failure("timed out after " + std::to_string(timeout.count()) + " ms waiting for " +
                   wanted);
  }
  // `exited` is needed beside the code, since a killed program must not match whatever code is
  // asked for.
  if (!end.exited || end.exit_code != code) {
    return Failure("expected " + wanted + ", but the program ended with " + end.Describe());
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PtySession::Failure(std::string_view what) const {
  return ::testing::AssertionFailure() << what << "\n" << ScreenDump();
}

PtyCell PtySession::CellAt(int row, int column) const {
  PtyCell result;
  // Rows and columns count from 1, while libvterm counts from 0. A position off the screen gives a
  // default cell, not an error.
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return result;
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  ReadGlyph(cell, result);
  result.width = cell.width;
  result.foreground = PaletteIndex(state_, cell.fg);
  result.background = PaletteIndex(state_, cell.bg);
  result.bold = cell.attrs.bold != 0;
  result.underline = cell.attrs.underline != 0;
  result.italic = cell.attrs.italic != 0;
  result.blink = cell.attrs.blink != 0;
  result.reverse = cell.attrs.reverse != 0;
  return result;
}

std::string PtySession::TextAt(int row, int column, int count) const {
  std::string text;
  // `count` is in columns, not characters: a wide character takes two of them and adds its text
  // once.
  for (int i = 0; i < count; ++i)
    text += CellAt(row, column + i).text;
  return text;
}

int PtySession::PcAttributeAt(int row, int column) const {
  PtyCell cell = CellAt(row, column);
  int foreground = PcColourFromAnsi(cell.foreground);
  int background = PcColourFromAnsi(cell.background);
  // The attribute has three bits for the background, so bright backgrounds give -1, as do colours
  // outside the 16. Bright yellow on blue is ANSI 11 on 4, which becomes 14 on 1 and so 14 + 16 =
  // 30.
  if (foreground < 0 || background < 0 || background > 7) return -1;
  return foreground + 16 * background;
}

std::string PtySession::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column)
    text += CellAt(row, column).text;
  // For a blank row the search gives npos, and npos + 1 wraps to 0, so everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

bool PtySession::Shows(std::string_view text) const {
  for (int row = 1; row <= rows_; ++row) {
    // Rows are searched one by one, so text that wraps onto the next row is not found.
    if (RowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

std::string PtySession::ScreenDump() const {
  PtyPosition cursor = Cursor();
  std::ostringstream dump;
  dump << "screen " << rows_ << "x" << columns_ << ", cursor at " << cursor
       << (cursor_visible_ ? "" : " (hidden)") << ":\n   |";
  // Builds a ruler with a digit above every tenth column: 1 over column 10, 2 over column 20, and
  // 2 again over column 120.
  for (int column = 10; column <= columns_; column += 10) {
    dump << std::string(9, ' ') << (column / 10) % 10;
  }
  dump << "\n";
  for (int row = 1; row <= rows_; ++row) {
    dump << (row < 10 ? "  " : " ") << row << "|" << RowText(row) << "\n";
  }
  return dump.str();
}

PtyPosition PtySession::Cursor() const {
  VTermPos position{};
  vterm_state_get_cursorpos(state_, &position);
  return PtyPosition{position.row + 1, position.col + 1};
}

int PcColourFromAnsi(int ansi) {
  if (ansi < 0 || ansi > 15) return -1;
  // ANSI has red in bit 0 and blue in bit 2, the PC the reverse, so these two change places while
  // green and brightness stay. ANSI 1 (red) becomes 4, and 3 becomes 6; applying it twice gives
  // the first number back.
  return (ansi & 0b1010) | ((ansi & 0b0001) << 2) | ((ansi & 0b0100) >> 2);
}

}  // namespace dabrin
