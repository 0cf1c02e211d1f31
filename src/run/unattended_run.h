#pragma once

#include <ostream>

#include "listing/byte_stream.h"
#include "run/command_line.h"
#include "run/program.h"

namespace dabrin {

// Where an unattended run writes. `report`: one line per listing and a
// closing line (standard output; standard error in a dry run, so that the
// diff stays clean). `errors`: one line per failure. `diff`: a dry run's
// diffs. `progress`: where the one-line progress display goes, or null.
struct UnattendedOutput {
  std::ostream& report;
  std::ostream& errors;
  ByteSink& diff;
  std::ostream* progress = nullptr;
};

// Re-dates every listing of `run` without any dialogue and returns the exit
// status: 0 when every listing was replaced (or shown, in a dry run, or there
// was nothing to do), 1 when any failed, 128 + n when signal n stopped the
// run (the listings replaced before it stay replaced; the one in progress is
// left as it was).
int RunUnattended(const UnattendedRun& run, Clock& clock, const UnattendedOutput& output);

}  // namespace dabrin
