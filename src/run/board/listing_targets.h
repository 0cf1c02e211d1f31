#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "files/dir_list.h"
#include "files/file_calls.h"
#include "run/board/listing_target.h"
#include "run/command/command_line.h"

namespace dabrin {

// The listings named on the command line, in the DIR.LST files and by the
// conferences of the CNAMES.@@@ files, in that order; without any, the one
// dabrin.cfg names. A listing named twice, by the same name, another path or
// a symbolic link, is taken once; another hard link of it becomes one of its
// other names. A name that is the backup of another listing named (X.BAK
// beside X) is no listing: a warning says so.
ListingTargets CollectTargets(FileCalls& calls, const UnattendedRun& run,
                              const EnvironmentLookup& environment);

// Why the target cannot be a listing, by what its name led to when the
// targets were collected, as the system names it ("Is a directory"), or
// nothing (a missing file is left to the update to report).
std::optional<std::string> WhyNotAListing(const ListingTarget& target);

}  // namespace dabrin
