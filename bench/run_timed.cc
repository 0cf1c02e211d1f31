// Runs one command as a whole process and prints what it cost:
//   seconds max_rss_kb exit_status system_seconds
// The time runs from just before the fork to the child's exit, measured on
// the monotonic clock; the peak resident set and the system time are the
// child's own (wait4).
//
// Usage: run_timed [--in FILE] [--out FILE] [--cd DIR] -- COMMAND [ARGUMENT]...
//   --in and --out give the command's standard input and output (default
//   /dev/null for both); --cd its working directory.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Options {
  std::string in = "/dev/null";
  std::string out = "/dev/null";
  std::string directory;
  char** command = nullptr;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") {
      if (i + 1 >= argc) return false;
      options.command = argv + i + 1;
      return true;
    }
    if (i + 1 >= argc) return false;
    if (argument == "--in") {
      options.in = argv[++i];
    } else if (argument == "--out") {
      options.out = argv[++i];
    } else if (argument == "--cd") {
      options.directory = argv[++i];
    } else {
      return false;
    }
  }
  return false;
}

// In the child: its standard input and output, its directory, then the
// command; exits 127 when any of them fails.
[[noreturn]] void RunChild(const Options& options) {
  const int in = open(options.in.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(options.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
  if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(127);
  execvp(options.command[0], options.command);
  std::fprintf(stderr, "run_timed: %s: %s\n", options.command[0], std::strerror(errno));
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: run_timed [--in FILE] [--out FILE] [--cd DIR] -- COMMAND...\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("run_timed: fork");
    return 1;
  }
  if (child == 0) RunChild(options);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("run_timed: wait4");
    return 1;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const double system_seconds = static_cast<double>(usage.ru_stime.tv_sec) +
                                static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
  std::printf("%.6f %ld %d %.6f\n", elapsed.count(), usage.ru_maxrss, exit_status, system_seconds);
  return 0;
}
