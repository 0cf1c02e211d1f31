#pragma once

#include <string>
#include <vector>

#include "files/dir_list.h"
#include "files/file_calls.h"
#include "run/command_line.h"

namespace dabrin {

// A listing to re-date: its name as the sysop gave it (or the DIR.LST file
// named it) and the file on this machine.
struct ListingTarget {
  std::string shown;
  std::string path;
  // Named by the first line of dabrin.cfg in the current directory, which is
  // then the board's directory.
  bool from_config = false;
};

// A listing, DIR.LST file or record that cannot be named. `shown` names what
// failed; empty when `message` names it itself.
struct TargetFailure {
  std::string shown;
  std::string message;
};

struct ListingTargets {
  // Each file once, in the order named.
  std::vector<ListingTarget> listings;
  std::vector<TargetFailure> failures;
};

// The listings named on the command line, in the DIR.LST files and by the
// conferences of the CNAMES.@@@ files, in that order; without any, the one
// dabrin.cfg names. A listing named twice, by the same name, another path or
// a link, is taken once.
ListingTargets CollectTargets(FileCalls& calls, const UnattendedRun& run,
                              const EnvironmentLookup& environment);

}  // namespace dabrin
