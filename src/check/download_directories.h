#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "check/download_index.h"
#include "files/dir_list.h"
#include "files/dos_path.h"
#include "files/file_calls.h"
#include "files/guarded_ops.h"
#include "run/board/conference_targets.h"
#include "run/board/listing_targets.h"
#include "run/command/command_line.h"

namespace dabrin {

// The board's download directories as the check needs them: each DLPATH.LST
// read once, each directory scanned once (its names, and the status of
// each), and the files of each list of directories that listings search
// indexed once. Every DOS path is resolved as ResolveBoardPath does.
class DownloadDirectories {
 public:
  DownloadDirectories(FileCalls& calls, const DriveMap& drives,
                      const EnvironmentLookup& environment)
      : calls_(calls), drives_(drives), environment_(environment) {}

  // The files that a listing of the source can offer, or null with `why` set:
  //   no download directory is known for it: give the DIR.LST file that names
  //     it (--dir-list) or its conference's CNAMES.@@@ file (--cnames)
  //   conference 2 (GAMES): DLPATH.LST C:\PCB\GAMES\DLPATH.LST: no GAMES in c/PCB
  //   c/PCB/GAMES/DLPATH.LST: line 3: D:\CDROM: drive D: is not mapped (--drive=D:DIR)
  //   c/PCB/GAMES/DLPATH.LST: names no download directory
  //   cannot scan the download directory c/FILES/GAMES: Permission denied
  // A DLPATH.LST line that cannot be used leaves the source without
  // directories rather than report the files of the others as missing.
  const DownloadIndex* IndexFor(const DownloadSource& source, std::string& why);

 private:
  // The directories on this machine, in the order they are searched.
  struct Paths {
    std::vector<std::string> paths;
    std::string error;
  };
  struct Scan {
    DownloadDirectory directory;
    std::string error;
  };

  const Paths& PathsOf(const DownloadSource& source);
  Paths ResolveDownloadPath(const DownloadSource& source);
  Paths ReadDownloadPathList(const DownloadSource& source);
  DosPathResolution Resolve(const std::string& dos_path);
  const Scan& ScanOf(const std::string& path);
  Scan ScanDirectory(const std::string& path);

  FileCalls& calls_;
  const DriveMap& drives_;
  const EnvironmentLookup& environment_;
  std::map<std::string, Paths> paths_;
  std::map<std::string, Scan> scans_;
  std::map<std::vector<std::string>, DownloadIndex> indexes_;
};

// Where the files of each listing that the board's files name are offered
// (the --dir-list files' records, the --cnames files' conferences), found by
// the listing's file, so that a listing named on the command line too gets
// the download directories of the record that names it. The first naming of
// a file wins, as it does for the listings themselves.
class DownloadSources {
 public:
  DownloadSources(FileCalls& calls, const UnattendedRun& run, const EnvironmentLookup& environment);

  // The source of the listing's files; one without any path when the
  // board's files do not name the listing.
  DownloadSource SourceOf(const ListingTarget& target);

 private:
  struct Known {
    std::optional<FileIdentity> file;
    BoardListing listing;
  };

  FileOperations files_;
  std::vector<Known> known_;
};

}  // namespace dabrin
