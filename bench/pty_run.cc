// Runs dabrin once in a pseudo-terminal as an operator would: waits for the
// splash screen, presses a key, answers the days question, and reads the
// screen back through libvterm until the program ends. Prints one line of
// figures:
//   splash_ms pass_s pass_bytes total_bytes max_rss_kb counter_frames
//   first_count last_count exit_status final_text
// The pass time runs from the answer's Enter to the program's exit (status
// panel, the pass, the sync and replacement of the listing, the final
// screen), the pass bytes are what the terminal got in that time.
//
// Usage: pty_run [--days N] DABRIN_BINARY WORKING_DIRECTORY

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr std::string_view kSplashText = "Set File Dates to Last Revision Date.";
constexpr std::string_view kDaysQuestion = "Number of days to remain unchanged?";
constexpr std::string_view kFinalText = "Date changes have been made and saved!";
constexpr int kLinesReadRow = 13;
constexpr auto kKeyRetry = std::chrono::milliseconds(500);
constexpr auto kRunTimeout = std::chrono::seconds(900);

enum class Phase { Splash, DaysQuestion, Pass, Final };

struct Figures {
  double splash_ms = -1;
  double pass_seconds = -1;
  std::size_t pass_bytes = 0;
  std::size_t total_bytes = 0;
  long max_rss_kb = 0;
  int counter_frames = 0;
  std::string first_count;
  std::string last_count;
  int exit_status = -1;
  std::string final_row;
};

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Terminal {
 public:
  explicit Terminal(int master) : master_(master), vterm_(vterm_new(kRows, kColumns)) {
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(vterm_, Reply, this);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_reset(screen_, 1);
  }
  ~Terminal() { vterm_free(vterm_); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void Feed(const char* bytes, std::size_t size) { vterm_input_write(vterm_, bytes, size); }

  std::string Row(int row) const {
    char text[kColumns * 4 + 1];
    VTermRect rect{row - 1, row, 0, kColumns};
    const std::size_t size = vterm_screen_get_text(screen_, text, sizeof text - 1, rect);
    std::string line(text, size);
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
  }

  bool Shows(std::string_view wanted) const {
    for (int row = 1; row <= kRows; ++row) {
      if (Row(row).find(wanted) != std::string::npos) return true;
    }
    return false;
  }

  void Send(std::string_view keys) const {
    if (write(master_, keys.data(), keys.size()) < 0) std::perror("pty_run: write");
  }

 private:
  // Answers the terminal's own replies (cursor reports and the like).
  static void Reply(const char* bytes, std::size_t size, void* user) {
    static_cast<Terminal*>(user)->Send(std::string_view(bytes, size));
  }

  int master_;
  VTerm* vterm_;
  VTermScreen* screen_ = nullptr;
};

class Run {
 public:
  Run(int master, int days, Clock::time_point start)
      : started(start), terminal_(master), answer_(std::to_string(days) + "\r") {}

  // Takes what the program wrote and moves the dialogue on.
  void Take(const char* bytes, std::size_t size) {
    figures_.total_bytes += size;
    if (phase_ == Phase::Pass) figures_.pass_bytes += size;
    terminal_.Feed(bytes, size);
    Advance();
  }

  // Presses the splash key again when the program took it before it waited.
  void Tick() {
    if (phase_ == Phase::DaysQuestion && Clock::now() - key_sent_ > kKeyRetry) PressSplashKey();
  }

  void Ended(int status, const rusage& usage, Clock::time_point exited) {
    if (answered_ != Clock::time_point()) {
      figures_.pass_seconds = std::chrono::duration<double>(exited - answered_).count();
    }
    figures_.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    figures_.max_rss_kb = usage.ru_maxrss;
    figures_.final_row = terminal_.Shows(kFinalText) ? "final-screen" : "no-final-screen";
  }

  const Figures& figures() const { return figures_; }
  const Clock::time_point started;

 private:
  void Advance() {
    if (phase_ == Phase::Splash && terminal_.Shows(kSplashText)) {
      figures_.splash_ms = MillisecondsSince(started);
      PressSplashKey();
      phase_ = Phase::DaysQuestion;
    } else if (phase_ == Phase::DaysQuestion && terminal_.Shows(kDaysQuestion)) {
      terminal_.Send(answer_);
      answered_ = Clock::now();
      phase_ = Phase::Pass;
    } else if (phase_ == Phase::Pass) {
      NoteCounter();
      if (terminal_.Shows(kFinalText)) phase_ = Phase::Final;
    }
  }

  void PressSplashKey() {
    terminal_.Send(" ");
    key_sent_ = Clock::now();
  }

  void NoteCounter() {
    std::string row = terminal_.Row(kLinesReadRow);
    if (row == last_row_) return;
    last_row_ = row;
    const std::size_t colon = row.find(':');
    if (colon == std::string::npos) return;
    std::string count = row.substr(colon + 1);
    count.erase(0, count.find_first_not_of(' '));
    if (count.empty()) return;
    ++figures_.counter_frames;
    if (figures_.first_count.empty()) figures_.first_count = count;
    figures_.last_count = count;
  }

  Terminal terminal_;
  std::string answer_;
  Phase phase_ = Phase::Splash;
  Figures figures_;
  Clock::time_point key_sent_;
  Clock::time_point answered_;
  std::string last_row_;
};

[[noreturn]] void StartProgram(const char* program, const char* directory) {
  if (chdir(directory) != 0) {
    std::perror(directory);
    _exit(127);
  }
  setenv("TERM", "xterm-256color", 1);
  unsetenv("LINES");
  unsetenv("COLUMNS");
  execl(program, program, static_cast<char*>(nullptr));
  std::perror(program);
  _exit(127);
}

// Reads until the program closes the terminal; false on a timeout.
bool ReadUntilEnd(int master, Run& run) {
  char buffer[1 << 16];
  while (Clock::now() - run.started < kRunTimeout) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 100) < 0 && errno != EINTR) return false;
    run.Tick();
    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t count = read(master, buffer, sizeof buffer);
    if (count > 0) {
      run.Take(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return true;  // EIO: every holder of the terminal has gone
    }
  }
  return false;
}

void Print(const Figures& f) {
  std::printf("%.2f %.4f %zu %zu %ld %d %s %s %d %s\n", f.splash_ms, f.pass_seconds, f.pass_bytes,
              f.total_bytes, f.max_rss_kb, f.counter_frames,
              f.first_count.empty() ? "-" : f.first_count.c_str(),
              f.last_count.empty() ? "-" : f.last_count.c_str(), f.exit_status,
              f.final_row.c_str());
}

int Main(int argc, char** argv) {
  int days = 14;
  int next = 1;
  if (argc > 2 && std::string_view(argv[1]) == "--days") {
    days = std::atoi(argv[2]);
    next = 3;
  }
  if (argc - next != 2) {
    std::fprintf(stderr, "usage: pty_run [--days N] DABRIN_BINARY WORKING_DIRECTORY\n");
    return 2;
  }
  // The program is started from its working directory.
  char* program = realpath(argv[next], nullptr);
  if (program == nullptr) {
    std::perror(argv[next]);
    return 1;
  }
  winsize size{kRows, kColumns, 0, 0};
  int master = -1;
  const Clock::time_point started = Clock::now();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    std::perror("pty_run: forkpty");
    return 1;
  }
  if (pid == 0) StartProgram(program, argv[next + 1]);
  std::free(program);
  Run run(master, days, started);
  const bool ended = ReadUntilEnd(master, run);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.Ended(status, usage, Clock::now());
  close(master);
  Print(run.figures());
  return ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return Main(argc, argv);
}
