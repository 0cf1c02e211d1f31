#pragma once

#include "files/file_calls.h"
#include "run/command/command_line.h"
#include "run/host/run_host.h"
#include "run/report/unattended_report.h"

namespace dabrin {

// Re-dates every listing of `run` without any dialogue and returns the exit
// status: 0 when every listing was replaced (or shown, in a dry run, or there
// was nothing to do), 1 when any failed or a line of the report could not be
// written, 128 + n when signal n stopped the run. A stop (a signal, a failed
// write) leaves the listings replaced before it replaced and the others as
// they were.
int RunUnattended(const UnattendedRun& run, RunHost& host, const UnattendedOutput& output,
                  FileCalls& calls);

}  // namespace dabrin
