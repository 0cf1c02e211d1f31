#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/pty_session.h"

namespace dabrin {

// How a program is started as cron or a board's event starts it: arguments,
// no terminal, standard output and standard error each to a file of its own.
struct CommandOptions {
  std::vector<std::string> argv;  // argv[0] is an absolute path
  std::filesystem::path directory;
  // "NAME=value" entries added to this process's environment (replacing a
  // variable of the same name).
  std::vector<std::string> environment = {};
  // Standard input closed instead of /dev/null.
  bool close_standard_input = false;
};

// How a command ended and what it wrote.
struct CommandEnd {
  bool timed_out = false;  // killed after the timeout
  bool exited = false;
  int exit_code = -1;
  int signal = 0;
  std::string out;
  std::string err;
  std::chrono::milliseconds took{0};
  // "exit status 1", "killed by signal 9" or "timed out", with what it wrote.
  std::string Describe() const;
};

// A command running until Finish; killed and reaped if it still runs when
// the object goes.
class RunningCommand {
 public:
  explicit RunningCommand(const CommandOptions& options);
  ~RunningCommand();
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal_number) const;
  // What it has written to standard output so far.
  std::string OutSoFar() const;
  // True once it has ended; reaps it without waiting.
  bool Ended();
  // Waits for its end, killing it after `timeout`.
  CommandEnd Finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  ScopedTempDir output_dir_;
  std::chrono::steady_clock::time_point start_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Runs a command to its end.
CommandEnd RunCommand(const CommandOptions& options,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace dabrin
