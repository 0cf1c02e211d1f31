/*
 * Starts a child process with its keys on a pipe and its output in a file, then signals and reaps
 * it. The constructor prepares everything, forks, writes the keys and closes the pipe, so the
 * child reads end of file after them. Ended, Wait and WaitAtMost all collect the exit through
 * Reaped, which stores it once, and later calls answer from that stored result.
 */
#include "dabrin_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <vector>

#include "support/exec_arguments.h"
#include "support/waiting.h"

extern char** environ;

namespace dabrin {
namespace {

// The run's environment: ours, with the file-call library where asked.
std::vector<std::string> EnvironmentOf(const PipedRunOptions& options) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!text.starts_with("LD_PRELOAD=") && !text.starts_with("ASAN_OPTIONS=")) {
      entries.emplace_back(text);
    }
  }
  for (std::string& entry : FileCallEnvironment(options.file_calls, !options.runner.empty()))
    entries.push_back(std::move(entry));
  return entries;
}

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void ExecInChild(const PipedRunOptions& options, int keys_fd, int screens_fd,
                              char* const* argv, char* const* envp) {
  // dup2 clears close-on-exec on the copies, so the three standard streams survive execve while
  // the original descriptors close.
  if (dup2(keys_fd, STDIN_FILENO) < 0 || dup2(screens_fd, STDOUT_FILENO) < 0 ||
      dup2(screens_fd, STDERR_FILENO) < 0 || chdir(options.directory.c_str()) != 0) {
    _exit(126);
  }
  // The user ID goes last: once it is given up, the process may no longer change its groups.
  if (options.as_nobody &&
      (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
    _exit(126);
  }
  execve(argv[0], argv, envp);
  _exit(127);
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;  // the run ended before it read its keys
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

// A run that dies before reading its keys must not take the test with it.
const bool kIgnoringSigpipe = [] {
  // With the signal ignored, writing to a closed pipe fails with EPIPE, which WriteAll takes as
  // the end.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace

PipedDabrin::PipedDabrin(const PipedRunOptions& options) {
  std::vector<std::string> argv_texts = options.runner;
  argv_texts.push_back(kDabrin);
  std::vector<std::string> env_texts = EnvironmentOf(options);
  // Both arrays are built before the fork because allocating memory in the child is not
  // async-signal-safe.
  std::vector<char*> argv = ExecArguments(argv_texts);
  std::vector<char*> envp = ExecArguments(env_texts);
  int keys[2];
  // Without close-on-exec the child would keep its own copy of the write end and never see its
  // input end.
  if (pipe2(keys, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const int screens =
      open(options.screens.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
  if (screens < 0) throw std::runtime_error("cannot open " + options.screens.string());
  pid_ = fork();
  if (pid_ == 0) ExecInChild(options, keys[0], screens, argv.data(), envp.data());
  close(keys[0]);
  close(screens);
  if (pid_ > 0) WriteAll(keys[1], options.keys);
  close(keys[1]);
  // Checked only now, so that a failed fork leaves no descriptor open.
  if (pid_ < 0) throw std::runtime_error("fork");
}

PipedDabrin::~PipedDabrin() {
  if (reaped_ || pid_ <= 0) return;
  kill(pid_, SIGKILL);
  Wait();
}

void PipedDabrin::Kill(int signal_number) {
  // A reaped process ID may already belong to another process.
  if (!reaped_) kill(pid_, signal_number);
}

bool PipedDabrin::Ended() {
  if (reaped_) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  Reaped(status);
  return true;
}

RunEnd PipedDabrin::Wait() {
  if (reaped_) return end_;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  Reaped(status);
  return end_;
}

std::optional<RunEnd> PipedDabrin::WaitAtMost(std::chrono::milliseconds limit) {
  // The polling itself reaps the run, so end_ is filled once this succeeds.
  if (!WaitFor([this] { return Ended(); }, limit)) return std::nullopt;
  return end_;
}

void PipedDabrin::Reaped(int status) {
  reaped_ = true;
  end_.exited = WIFEXITED(status);
  // An exit with 1 gives exit_code 1 and signal 0; death by SIGKILL gives -1 and 9.
  end_.exit_code = end_.exited ? WEXITSTATUS(status) : -1;
  end_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

RunEnd RunPipedDabrin(const PipedRunOptions& options) {
  PipedDabrin run(options);
  return run.Wait();
}

bool CanActAsNobody() {
  if (geteuid() != 0) return false;
  // The build may lie where nobody cannot reach it, such as under /root.
  const pid_t child = fork();
  // Tried in a child, since dropping root cannot be undone.
  if (child == 0) {
    const bool can = setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 &&
                     access(kDabrin.c_str(), X_OK) == 0;
    _exit(can ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace dabrin
