/*
 * Finds the download directories that belong to a listing and builds the index its entries are
 * looked up in. DownloadSources maps a listing's file to its DownloadSource; IndexFor turns that
 * source into named directories through PathsOf, scans them and joins the scans into a
 * DownloadIndex. Paths, scans and indexes are each kept after first use, failures included, so
 * later listings reuse them and see the disk as it was then. A directory that is away leaves the
 * index usable and queues a line in away_lines_; only an error in the source itself gives no
 * index.
 */
#include "check/download_directories.h"

#include <cerrno>
#include <cstring>

#include "files/dlpath_list.h"

namespace dabrin {
namespace {

// An inode number is unique only within its device, so both are needed to tell files apart.
std::pair<std::uint64_t, std::uint64_t> KeyOf(const FileIdentity& file) {
  return {static_cast<std::uint64_t>(file.device), static_cast<std::uint64_t>(file.inode)};
}

std::string JoinedPath(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

}  // namespace

const DownloadIndex* DownloadDirectories::IndexFor(const DownloadSource& source, std::string& why) {
  Paths& paths = PathsOf(source);
  if (!paths.error.empty()) {
    why = paths.error;
    return nullptr;
  }
  if (paths.index != nullptr) return paths.index;
  // The key is the directories in search order, so sources that name the same ones share an index.
  // A directory that did not resolve has no path and goes in by its DOS name after a null byte,
  // which no path can contain, so the two kinds never match.
  std::vector<std::string> key;
  for (const Named& named : paths.directories)
    key.push_back(named.path.empty() ? '\0' + CaseBlindKey(named.dos_path) : named.path);
  if (const auto indexed = indexes_.find(key); indexed != indexes_.end()) {
    paths.index = &indexed->second;
    return paths.index;
  }
  std::vector<DownloadDirectory> directories;
  for (const Named& named : paths.directories)
    directories.push_back(DirectoryOf(named));
  // paths.index points into indexes_, whose elements must therefore stay in place when others are
  // added.
  paths.index = &indexes_.emplace(key, DownloadIndex(std::move(directories))).first->second;
  return paths.index;
}

DownloadDirectory DownloadDirectories::DirectoryOf(const Named& named) {
  if (named.path.empty()) {
    TellAway(named, named.why);
    return {{}, {}, named.dos_path, false};
  }
  const Scan& scan = ScanOf(named.path);
  if (!scan.error.empty()) {
    TellAway(named, scan.error);
    return {named.path, {}, named.dos_path, false};
  }
  // A copy, because the kept scan belongs to the path alone, while several DOS paths may lead to
  // it and each index shows its own.
  DownloadDirectory directory = scan.directory;
  directory.dos_path = named.dos_path;
  return directory;
}

// Each directory is told once, by its DOS path, however many conferences
// name it.
void DownloadDirectories::TellAway(const Named& named, const std::string& why) {
  if (!away_told_.insert(CaseBlindKey(named.dos_path)).second) return;
  away_lines_.push_back(named.named_at + ": " + named.dos_path + " is not there (" + why +
                        "); its files count as not found");
}

// A path list takes precedence over a single download path. The letter L or D in the key keeps the
// two apart when their text is equal, and named_by is part of it because the error texts quote it.
DownloadDirectories::Paths& DownloadDirectories::PathsOf(const DownloadSource& source) {
  const bool from_list = !source.download_path_list.empty();
  const std::string key =
      source.named_by + '\0' +
      (from_list ? "L" + source.download_path_list : "D" + source.download_path);
  if (const auto known = paths_.find(key); known != paths_.end()) return known->second;
  Paths paths;
  if (from_list) {
    paths = ReadDownloadPathList(source);
  } else if (!source.download_path.empty()) {
    paths = ResolveDownloadPath(source);
  } else {
    paths.error =
        "no download directory is known for it: give the DIR.LST file that names it "
        "(--dir-list) or its conference's CNAMES.@@@ file (--cnames)";
  }
  return paths_.emplace(key, std::move(paths)).first->second;
}

DownloadDirectories::Paths DownloadDirectories::ResolveDownloadPath(const DownloadSource& source) {
  return {{ResolveNamed(source.download_path, source.named_by + ": download path")}, {}};
}

DownloadDirectories::Paths DownloadDirectories::ReadDownloadPathList(const DownloadSource& source) {
  const DosPathResolution file =
      ResolveBoardPath(calls_, source.download_path_list, drives_, environment_);
  if (!file.error.empty()) return {{}, source.named_by + ": DLPATH.LST " + file.error};
  const DownloadPathsReading reading = ReadDownloadPaths(calls_, file.path);
  if (!reading.error.empty()) return {{}, source.named_by + ": " + reading.error};
  Paths paths;
  for (const DownloadPath& line : reading.paths) {
    // One unreadable line fails the whole list, and with it the listings that use it. A line whose
    // path merely does not resolve is kept by ResolveNamed with an empty path and later told as
    // away.
    if (!line.error.empty()) return {{}, line.error};
    paths.directories.push_back(
        ResolveNamed(line.path, file.path + " line " + std::to_string(line.line)));
  }
  if (paths.directories.empty()) return {{}, file.path + ": names no download directory"};
  return paths;
}

// The resolution's error names the DOS path first; the line that tells the
// directory away names it already.
DownloadDirectories::Named DownloadDirectories::ResolveNamed(const std::string& dos_path,
                                                             const std::string& named_at) {
  const DosPathResolution directory = ResolveBoardPath(calls_, dos_path, drives_, environment_);
  Named named{dos_path, named_at, directory.path, directory.error};
  const std::string prefix = dos_path + ": ";
  // With dos_path W:\ULW\, an error "W:\ULW\: reason" becomes "reason"; an error that does not
  // start that way stays whole.
  if (named.why.starts_with(prefix)) named.why.erase(0, prefix.size());
  return named;
}

const DownloadDirectories::Scan& DownloadDirectories::ScanOf(const std::string& path) {
  if (const auto known = scans_.find(path); known != scans_.end()) return known->second;
  return scans_.emplace(path, ScanDirectory(path)).first->second;
}

// A name whose status cannot be had (a link that leads nowhere, a file
// deleted since) offers no file; a symlink loop is kept, to be named.
DownloadDirectories::Scan DownloadDirectories::ScanDirectory(const std::string& path) {
  Scan scan{{path, {}}, {}};
  std::vector<std::string> names;
  if (const int error = calls_.ListDirectory(path, names)) {
    scan.error = "cannot scan the download directory " + path + ": " + std::strerror(error);
    return scan;
  }
  for (const std::string& name : names) {
    FileStatus status;
    if (const int error = calls_.Status(JoinedPath(path, name), true, status); error != 0) {
      // Kept with size 0, regular false and symlink_loop true, so that CheckFile can tell the loop
      // instead of calling the file missing.
      if (error == ELOOP) scan.directory.files.push_back({name, 0, false, true});
      continue;
    }
    scan.directory.files.push_back(
        {name, static_cast<std::uint64_t>(status.identity.size), status.kind == FileKind::Regular});
  }
  return scan;
}

DownloadSources::DownloadSources(FileCalls& calls, const UnattendedRun& run,
                                 const EnvironmentLookup& environment)
    : files_(calls) {
  // The DIR.LST listings go in before those of the conferences, and try_emplace keeps the first
  // source stored for a file, so the order decides which one wins when both name it.
  BoardListings board;
  for (const std::string& dir_list : run.dir_lists)
    AddDirListListings(calls, dir_list, run.drives, environment, board);
  BoardListings conferences = CollectConferenceListings(calls, run, environment);
  board.listings.insert(board.listings.end(), conferences.listings.begin(),
                        conferences.listings.end());
  for (BoardListing& listing : board.listings) {
    if (const std::optional<FileIdentity> file = files_.Identify(listing.target.path))
      by_file_.try_emplace(KeyOf(*file), listing.downloads);
    by_path_.try_emplace(listing.target.path, listing.downloads);
  }
}

DownloadSource DownloadSources::SourceOf(const ListingTarget& target) {
  // Identity is tried first, so a listing reached by another path or through a link still finds
  // its source. The path serves where the file cannot be identified or its identity is unknown;
  // with neither, the empty source makes PathsOf report that no download directory is known.
  if (const std::optional<FileIdentity> file = files_.Identify(target.path)) {
    if (const auto known = by_file_.find(KeyOf(*file)); known != by_file_.end())
      return known->second;
  }
  const auto known = by_path_.find(target.path);
  return known == by_path_.end() ? DownloadSource{} : known->second;
}

}  // namespace dabrin
