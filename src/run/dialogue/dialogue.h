#pragma once

#include <optional>
#include <string>

#include "files/file_calls.h"
#include "run/host/run_host.h"
#include "screen/console.h"
#include "screen/screen.h"

namespace dabrin {

// Runs the dialogue once in the current directory, from the splash screen to
// its last screen, and returns the exit status: 0 after the final screen or
// the zero-days exit; 1 after the missing-file or rename-failed screen or a
// fatal stop; 128 + the signal's number when SIGTERM, SIGHUP, SIGQUIT or
// SIGINT ended it.
// `listing_path`, when given, is the listing to re-date instead of the one
// dabrin.cfg names.
int RunDialogue(Screen& screen, Console& console, Clock& clock, FileCalls& calls,
                const std::optional<std::string>& listing_path = std::nullopt);

}  // namespace dabrin
