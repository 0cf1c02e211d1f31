#include <malloc.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include <csignal>
#include <iostream>

#include "check/check_run.h"
#include "files/composed_calls.h"
#include "files/dir_list.h"
#include "files/file_calls.h"
#include "run/board/unattended_run.h"
#include "run/command/command_line.h"
#include "run/command/exit_status.h"
#include "run/dialogue/dialogue.h"
#include "run/host/run_host.h"
#include "run/report/log_file.h"
#include "run/report/text_output.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

namespace {

// The pass's buffers (a quarter megabyte each) stay in the heap instead of
// being mapped for each pass and given back: a board run then does not fault
// them in anew for every listing, and reads into them measured faster there.
void KeepPassBuffersInTheHeap() {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

int RunDialogueOnTerminal(const std::optional<std::string>& listing) {
  dabrin::Screen screen;
  dabrin::TerminalConsole console(screen);
  dabrin::SystemClock clock;
  const int status = dabrin::RunDialogue(screen, console, clock, dabrin::PosixFileCalls(), listing);
  console.Finish();
  return status;
}

// Standard output and error are written through the file calls, so that a
// failed write is known by its errno, each line in one write.
int RunUnattended(const dabrin::UnattendedRun& run) {
  // A log reader that went away fails the writes (EPIPE), which end the run.
  signal(SIGPIPE, SIG_IGN);
  dabrin::FileCalls& calls = dabrin::PosixFileCalls();
  int log_fd = -1;
  if (!run.log_file.empty()) {
    if (const int error = dabrin::OpenLogForAppend(calls, run.log_file, log_fd)) {
      std::cerr << dabrin::UsageErrorText(dabrin::LogFileOpenFailureText(run.log_file, error));
      return dabrin::kExitUsage;
    }
  }
  dabrin::DescriptorOutput out(calls, STDOUT_FILENO);
  dabrin::DescriptorOutput err(calls, STDERR_FILENO);
  dabrin::DescriptorOutput log_output(calls, log_fd);
  dabrin::SystemHost host;
  dabrin::LogFile log(log_output, host, getpid(), run.log_file);
  // A dry run's diff on the same terminal would be broken up by the progress
  // line, which is drawn over the line the diff is writing.
  const bool progress = isatty(STDERR_FILENO) && !(run.dry_run && isatty(STDOUT_FILENO));
  const dabrin::UnattendedOutput output{out, err, out, progress ? &err : nullptr,
                                        log_fd >= 0 ? &log : nullptr};
  if (run.check) return dabrin::RunCheck(run, host, output, calls, dabrin::ProcessEnvironment);
  return dabrin::RunUnattended(run, host, output, calls);
}

// The help or the version, in one write through the file calls, so that a
// failed write (a full disk, a closed pipe) is told and ends with status 1.
int WriteText(std::string_view text) {
  signal(SIGPIPE, SIG_IGN);
  dabrin::DescriptorOutput out(dabrin::PosixFileCalls(), STDOUT_FILENO);
  if (const int error = out.Write(text)) {
    std::cerr << "dabrin: " << dabrin::WriteErrorText(dabrin::OutputFailed(error, "")) << '\n';
    return dabrin::kExitStopped;
  }
  return dabrin::kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  dabrin::OpenClosedStandardDescriptors();
  KeepPassBuffersInTheHeap();
  const dabrin::CommandLine command = dabrin::ParseCommandLine(argc, argv);
  switch (command.kind) {
    case dabrin::CommandKind::Help:
      return WriteText(dabrin::HelpText());
    case dabrin::CommandKind::Version:
      return WriteText(dabrin::VersionText());
    case dabrin::CommandKind::UsageError:
      std::cerr << dabrin::UsageErrorText(command.usage_error);
      return dabrin::kExitUsage;
    case dabrin::CommandKind::Unattended:
      return RunUnattended(command.unattended);
    case dabrin::CommandKind::Dialogue:
      break;
  }
  if (command.dialogue_listing.empty()) return RunDialogueOnTerminal(std::nullopt);
  return RunDialogueOnTerminal(command.dialogue_listing);
}
