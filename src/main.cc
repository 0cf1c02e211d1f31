#include <malloc.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>

#include <csignal>
#include <iostream>

#include "files/file_calls.h"
#include "listing/byte_stream.h"
#include "run/clock.h"
#include "run/command_line.h"
#include "run/dialogue.h"
#include "run/exit_status.h"
#include "run/unattended_run.h"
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

// A dry run's diffs, on standard output beside nothing else.
class StandardOutput : public dabrin::ByteSink {
 public:
  void Write(const char* data, std::size_t size) override {
    std::cout.write(data, static_cast<std::streamsize>(size));
    if (!std::cout) throw std::runtime_error("standard output is closed");
  }
};

int RunDialogueOnTerminal(const std::optional<std::string>& listing) {
  dabrin::Screen screen;
  dabrin::TerminalConsole console(screen);
  dabrin::SystemClock clock;
  const int status = dabrin::RunDialogue(screen, console, clock, dabrin::PosixFileCalls(), listing);
  console.Finish();
  return status;
}

int RunUnattended(const dabrin::UnattendedRun& run) {
  // A log reader that went away fails the writes, not the run.
  signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  dabrin::SystemClock clock;
  dabrin::SignalWaits waits;
  StandardOutput diff;
  // A dry run's diff on the same terminal would be broken up by the progress
  // line, which is drawn over the line the diff is writing.
  const bool progress = isatty(STDERR_FILENO) && !(run.dry_run && isatty(STDOUT_FILENO));
  const dabrin::UnattendedOutput output{std::cout, std::cerr, diff,
                                        progress ? &std::cerr : nullptr};
  const int status = dabrin::RunUnattended(run, clock, output, dabrin::PosixFileCalls(), waits);
  std::cout.flush();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  dabrin::OpenClosedStandardDescriptors();
  KeepPassBuffersInTheHeap();
  const dabrin::CommandLine command = dabrin::ParseCommandLine(argc, argv);
  switch (command.kind) {
    case dabrin::CommandKind::Help:
      std::cout << dabrin::HelpText();
      return 0;
    case dabrin::CommandKind::Version:
      std::cout << dabrin::VersionText();
      return 0;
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
