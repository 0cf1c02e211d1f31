#pragma once

#include "files/dir_list.h"
#include "files/file_calls.h"
#include "run/command/command_line.h"
#include "run/host/run_host.h"
#include "run/report/unattended_report.h"

namespace dabrin {

// The check of the listings a run with --days would take against the files
// of their conferences, changing nothing: no lock, no work file, nothing
// written but the report. Each listing's files are looked up in its
// conference's DLPATH.LST directories, or else in the download directory of
// the DIR.LST record that names it; each directory is scanned once. With
// --days, the date columns are those that run would leave.
//
// `output.report` gets one line per finding, as CheckListing writes them with
// the listing's name shell-quoted, and unless --quiet a closing count:
//   3 listings: 2 checked, 1 failed; 1204 ZIP entries, 7 findings
// `output.errors` gets one line per listing or board file that cannot be
// checked, and one per download directory that is not there, saying why; the
// listings are still checked against the directories that are. Returns 0
// when nothing was found, 1 when something was, 2 when anything could not be
// checked, and 128 + n when signal n stopped the check.
int RunCheck(const UnattendedRun& run, RunHost& host, const UnattendedOutput& output,
             FileCalls& calls, const EnvironmentLookup& environment);

}  // namespace dabrin
