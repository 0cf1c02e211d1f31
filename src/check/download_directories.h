#pragma once

#include <map>
#include <optional>
#include <set>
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
  //   c/PCB/GAMES/DLPATH.LST: line 3 holds the control byte 0x1B
  //   c/PCB/GAMES/DLPATH.LST: names no download directory
  // A directory that is missing, on a drive not mapped or not to be scanned
  // is in the index as not there, and told once (see TakeAwayLines).
  const DownloadIndex* IndexFor(const DownloadSource& source, std::string& why);

  // The lines of the directories found not there since the last call, each
  // directory once per run:
  //   c/PCB/GAMES/DLPATH.LST line 2: W:\ULW\ is not there (no ULW in w); its
  //     files count as not found
  std::vector<std::string> TakeAwayLines() { return std::move(away_lines_); }
  // How many directories were not there.
  std::size_t AwayCount() const { return away_told_.size(); }

 private:
  // A directory as the board names it, and where it is on this machine;
  // `path` is empty when it is not there, and `why` then says why.
  struct Named {
    std::string dos_path;
    std::string named_at;  // e.g. "c/PCB/GAMES/DLPATH.LST line 2"
    std::string path;
    std::string why;
  };
  // The directories on this machine, in the order they are searched.
  struct Paths {
    std::vector<Named> directories;
    std::string error;
    const DownloadIndex* index = nullptr;  // once made
  };
  struct Scan {
    DownloadDirectory directory;
    std::string error;
  };

  Paths& PathsOf(const DownloadSource& source);
  Paths ResolveDownloadPath(const DownloadSource& source);
  Paths ReadDownloadPathList(const DownloadSource& source);
  Named ResolveNamed(const std::string& dos_path, const std::string& named_at);
  DownloadDirectory DirectoryOf(const Named& named);
  void TellAway(const Named& named, const std::string& why);
  const Scan& ScanOf(const std::string& path);
  Scan ScanDirectory(const std::string& path);

  FileCalls& calls_;
  const DriveMap& drives_;
  const EnvironmentLookup& environment_;
  std::map<std::string, Paths> paths_;
  std::map<std::string, Scan> scans_;
  std::map<std::vector<std::string>, DownloadIndex> indexes_;
  std::set<std::string> away_told_;
  std::vector<std::string> away_lines_;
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
  FileOperations files_;
  // The first source of each listing, by its file where it can be had, else
  // by its path.
  std::map<std::pair<std::uint64_t, std::uint64_t>, DownloadSource> by_file_;
  std::map<std::string, DownloadSource> by_path_;
};

}  // namespace dabrin
