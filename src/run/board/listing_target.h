#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "files/file_calls.h"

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
  // What the name led to when the targets were collected (Missing: nothing
  // yet, for the update to report), so that the run need not look again.
  FileKind kind = FileKind::Missing;
  // The status the name itself had then, where it is no link.
  std::optional<FileStatus> status = std::nullopt;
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

}  // namespace dabrin
