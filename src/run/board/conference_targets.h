#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/dir_list.h"
#include "files/dos_path.h"
#include "files/file_calls.h"
#include "run/board/listing_target.h"
#include "run/command/command_line.h"

namespace dabrin {

// Where a listing's files are offered, as the board's files name it: its
// conference's DLPATH.LST, or else the download directory of the DIR.LST
// record that names the listing. Both are DOS paths as stored, any %NAME%
// in them included; either may be empty.
struct DownloadSource {
  std::string download_path_list;
  std::string download_path;
  // What named them, as messages name it: "conference 2 (GAMES)", or the
  // DIR.LST file's path.
  std::string named_by;
};

// A listing of the board and where its files are offered.
struct BoardListing {
  ListingTarget target;
  DownloadSource downloads;
};

// What failed: `shown` names the file (empty when the message names it).
struct BoardFailure {
  std::string shown;
  std::string message;
};

struct BoardListings {
  std::vector<BoardListing> listings;
  std::vector<BoardFailure> failures;
  // Lines that fail nothing, such as a CNAMES.@@@ file that names no
  // conference.
  std::vector<std::string> warnings;
};

// A DOS path of the board's files on this machine: each %NAME% replaced as
// ExpandEnvironmentNames does, then resolved with ResolveDosPath. The error
// names the path.
DosPathResolution ResolveBoardPath(FileCalls& calls, std::string_view dos_path,
                                   const DriveMap& drives, const EnvironmentLookup& environment);

// Adds the listings of the DIR.LST file at `dir_list`, in its order, each
// resolved with `drives` and offering its files from its record's download
// path.
void AddDirListListings(FileCalls& calls, const std::string& dir_list, const DriveMap& drives,
                        const EnvironmentLookup& environment, BoardListings& board);

// The listings of every conference in the CNAMES.@@@ files of `run`, in the
// files' order: of each conference, the listings its DIR.LST names, then its
// public and its private upload DIR file. Every DOS path is resolved as
// ResolveBoardPath does; empty fields are skipped, and each DIR.LST file is
// read once. A conference that cannot be used, or one of its files, fails
// alone, named in the failure; the others go on. The listings may repeat.
BoardListings CollectConferenceListings(FileCalls& calls, const UnattendedRun& run,
                                        const EnvironmentLookup& environment);

// Appends the listings and failures of CollectConferenceListings.
void AddConferenceTargets(FileCalls& calls, const UnattendedRun& run,
                          const EnvironmentLookup& environment, ListingTargets& targets);

}  // namespace dabrin
