#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/dabrin_dialogue.h"
#include "support/file_call_library.h"
#include "support/test_board.h"

namespace dabrin {

// How a run of dabrin started with piped keys is set up.
struct PipedRunOptions {
  std::filesystem::path directory;
  // Written to standard input, which then ends, as `printf 'x14\r' | dabrin`.
  std::string keys = "x14\r";
  // Where standard output and standard error go: the plain screen dumps.
  std::filesystem::path screens = "/dev/null";
  bool as_nobody = false;
  // Slowed, failing or paused file calls.
  FileCallSettings file_calls;
  // Programs that start dabrin, with their arguments, such as strace or
  // setpriv: the run is `runner... dabrin`. The first is an absolute path.
  std::vector<std::string> runner;
};

// How a run ended.
struct RunEnd {
  bool exited = false;
  int exit_code = -1;
  int signal = 0;
};

// dabrin running with piped keys and redirected output, as a script runs it.
class PipedDabrin {
 public:
  explicit PipedDabrin(const PipedRunOptions& options);
  // Kills and reaps the run if it still goes on.
  ~PipedDabrin();
  PipedDabrin(const PipedDabrin&) = delete;
  PipedDabrin& operator=(const PipedDabrin&) = delete;

  pid_t pid() const { return pid_; }
  void Kill(int signal_number);
  // True once the run has ended; reaps it without waiting.
  bool Ended();
  RunEnd Wait();
  // The run's end, or nothing when it still runs after `limit`.
  std::optional<RunEnd> WaitAtMost(std::chrono::milliseconds limit);

 private:
  void Reaped(int status);

  pid_t pid_ = -1;
  bool reaped_ = false;
  RunEnd end_;
};

// Runs dabrin to its end.
RunEnd RunPipedDabrin(const PipedRunOptions& options);

// True when this process may give files away and run dabrin as nobody.
bool CanActAsNobody();

}  // namespace dabrin
