#pragma once

#include <cstddef>
#include <optional>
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
  // Other names of the same file named in the run (hard links: two
  // conferences sharing one listing), as given; each names the new listing
  // once it is replaced.
  std::vector<std::string> other_names = {};
};

// A listing, DIR.LST file or record that cannot be named: the log's line
// after "dabrin: ", every name in it as the shell would write it, standing
// for `listings` listings that fail (the DOS paths of several DIR.LST
// records that do not resolve for one reason share one line).
struct TargetFailure {
  std::string text;
  std::size_t listings = 1;
};

struct ListingTargets {
  // Each file once, in the order named.
  std::vector<ListingTarget> listings;
  std::vector<TargetFailure> failures;
  // Lines that fail nothing, such as a DIR.LST file that names no listing.
  std::vector<std::string> warnings;
};

// The listings named on the command line, in the DIR.LST files and by the
// conferences of the CNAMES.@@@ files, in that order; without any, the one
// dabrin.cfg names. A listing named twice, by the same name, another path or
// a symbolic link, is taken once; another hard link of it becomes one of its
// other names. A name that is the backup of another listing named (X.BAK
// beside X) is no listing: a warning says so.
ListingTargets CollectTargets(FileCalls& calls, const UnattendedRun& run,
                              const EnvironmentLookup& environment);

// Why the file at `path` cannot be a listing, as the system names it ("Is a
// directory"), or nothing (a missing file is left to the update to report).
std::optional<std::string> WhyNotAListing(FileCalls& calls, const std::string& path);

}  // namespace dabrin
