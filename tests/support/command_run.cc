/*
 * Starts a program with posix_spawn, its standard output and standard error going to files in a
 * temporary directory, and reports how it ended. The constructor spawns, Ended polls without
 * blocking, and Finish repeats that poll until the command ends or its time is up, then reads the
 * files back. Once reaped_ is set, the pid is neither signalled nor waited for again, as the
 * system may have given it to another process.
 */
#include "support/command_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include "support/exec_arguments.h"

extern char** environ;

namespace dabrin {
namespace {

using Clock = std::chrono::steady_clock;

std::string NameOf(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// An inherited entry is dropped when an added one has the same name: with "TERM=dumb" added,
// "TERM=xterm" goes and "TERMINFO=/x" stays, as whole names are compared.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const std::string& add : added)
      replaced = replaced || NameOf(add) == NameOf(*entry);
    if (!replaced) entries.emplace_back(*entry);
  }
  entries.insert(entries.end(), added.begin(), added.end());
  return entries;
}

}  // namespace

std::string CommandEnd::Describe() const {
  std::string text = timed_out ? "timed out"
                     : exited  ? "exit status " + std::to_string(exit_code)
                               : "killed by signal " + std::to_string(signal);
  return text + "\nstdout:\n" + out + "stderr:\n" + err;
}

RunningCommand::RunningCommand(const CommandOptions& options) : start_(Clock::now()) {
  std::vector<std::string> argv_texts = options.argv;
  std::vector<std::string> env_texts = EnvironmentWith(options.environment);
  // The pointers lead into argv_texts and env_texts, which must stay alive and unchanged until
  // posix_spawn returns.
  std::vector<char*> argv = ExecArguments(argv_texts);
  std::vector<char*> envp = ExecArguments(env_texts);
  const std::string out = (output_dir_ / "out").string();
  const std::string err = (output_dir_ / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.close_standard_input) {
    posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!options.directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
  // Its own process group, so that the terminal's signals never reach it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  const int failed = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number. Throwing here leaves the object unconstructed, so the
  // destructor never runs and never passes the pid -1 to kill, which would signal every process it
  // may.
  if (failed != 0) throw std::runtime_error("cannot start " + options.argv[0]);
}

RunningCommand::~RunningCommand() {
  if (reaped_) return;
  kill(pid_, SIGKILL);
  // A signal handler can interrupt the wait; without the retry the killed child would stay a
  // zombie.
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void RunningCommand::Signal(int signal_number) const {
  if (!reaped_) kill(pid_, signal_number);
}

std::string RunningCommand::OutSoFar() const {
  return ReadFileBytes(output_dir_ / "out");
}

bool RunningCommand::Ended() {
  if (reaped_) return true;
  // With WNOHANG, waitpid returns 0 while the child still runs.
  if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
  reaped_ = true;
  return true;
}

CommandEnd RunningCommand::Finish(std::chrono::milliseconds timeout) {
  CommandEnd end;
  // The timeout counts from the start of the command, not from this call.
  const auto give_up = start_ + timeout;
  while (!Ended()) {
    if (Clock::now() >= give_up) {
      end.timed_out = true;
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      reaped_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  end.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
  // After a timeout, exited stays false even if the command ended by itself just before the kill.
  end.exited = !end.timed_out && WIFEXITED(status_);
  end.exit_code = end.exited ? WEXITSTATUS(status_) : -1;
  end.signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  end.out = ReadFileBytes(output_dir_ / "out");
  end.err = ReadFileBytes(output_dir_ / "err");
  return end;
}

CommandEnd RunCommand(const CommandOptions& options, std::chrono::milliseconds timeout) {
  RunningCommand command(options);
  return command.Finish(timeout);
}

}  // namespace dabrin
