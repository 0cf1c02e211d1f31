#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files/file_calls.h"
#include "run/board/listing_target.h"
#include "run/command/command_line.h"

namespace dabrin {

// The run a restore over several listings undoes: the one --run names, or
// the last run that replaced any of them (the latest recorded on their
// backups, or with --generation the K-th newest); `identity` is empty when
// none of the backups records a run.
struct RunToRestore {
  std::string identity;
  // The backups looked at: 1 the newest (see --generation).
  int generation = 1;
  bool named = false;
};

// Nothing for a listing named alone without --run: its backup is put back
// whatever run made it.
std::optional<RunToRestore> RunToUndo(FileCalls& calls, const UnattendedRun& run,
                                      const std::vector<ListingTarget>& listings);

// Why the listing is left as it is, if its backup is not the run's.
std::optional<std::string> WhyLeft(FileCalls& calls, const ListingTarget& listing,
                                   const RunToRestore& run);

}  // namespace dabrin
