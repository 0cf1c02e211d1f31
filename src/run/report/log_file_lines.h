#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "run/host/run_host.h"

namespace dabrin {

// One line of the log file, as rsync's --log-file writes it:
// "2026/12/24 04:10:00 [4242] " and `line` (one line, without its end),
// then a line end.
std::string LogFileLine(const LocalTime& time, pid_t pid, std::string_view line);

// The text of a run's first line in the log file: "dabrin 1.0.0 started",
// " as run " and the run's identity where it has one, ":" and each argument
// as the shell would write it, so that the line splits into the words given
// ("dabrin 1.0.0 started" alone without any).
std::string RunStartedText(const std::vector<std::string>& arguments,
                           const std::string& identity = {});

// The text of its last line: "dabrin 1.0.0 ended after 12.345 seconds: " and
// `totals`, the run's closing count (the colon only when there is one).
std::string RunEndedText(std::string_view totals, std::chrono::milliseconds elapsed);

}  // namespace dabrin
