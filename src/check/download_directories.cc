#include "check/download_directories.h"

#include <cstring>

#include "files/dlpath_list.h"

namespace dabrin {
namespace {

std::string JoinedPath(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

}  // namespace

const DownloadIndex* DownloadDirectories::IndexFor(const DownloadSource& source, std::string& why) {
  const Paths& paths = PathsOf(source);
  if (!paths.error.empty()) {
    why = paths.error;
    return nullptr;
  }
  if (const auto indexed = indexes_.find(paths.paths); indexed != indexes_.end())
    return &indexed->second;
  std::vector<DownloadDirectory> directories;
  for (const std::string& path : paths.paths) {
    const Scan& scan = ScanOf(path);
    if (!scan.error.empty()) {
      why = scan.error;
      return nullptr;
    }
    directories.push_back(scan.directory);
  }
  return &indexes_.emplace(paths.paths, DownloadIndex(std::move(directories))).first->second;
}

const DownloadDirectories::Paths& DownloadDirectories::PathsOf(const DownloadSource& source) {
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
  const DosPathResolution directory = Resolve(source.download_path);
  if (!directory.error.empty()) return {{}, source.named_by + ": download path " + directory.error};
  return {{directory.path}, {}};
}

DownloadDirectories::Paths DownloadDirectories::ReadDownloadPathList(const DownloadSource& source) {
  const DosPathResolution file = Resolve(source.download_path_list);
  if (!file.error.empty()) return {{}, source.named_by + ": DLPATH.LST " + file.error};
  const DownloadPathsReading reading = ReadDownloadPaths(calls_, file.path);
  if (!reading.error.empty()) return {{}, source.named_by + ": " + reading.error};
  Paths paths;
  for (const DownloadPath& line : reading.paths) {
    if (!line.error.empty()) return {{}, line.error};
    const DosPathResolution directory = Resolve(line.path);
    if (!directory.error.empty())
      return {{}, file.path + ": line " + std::to_string(line.line) + ": " + directory.error};
    paths.paths.push_back(directory.path);
  }
  if (paths.paths.empty()) return {{}, file.path + ": names no download directory"};
  return paths;
}

DosPathResolution DownloadDirectories::Resolve(const std::string& dos_path) {
  return ResolveBoardPath(calls_, dos_path, drives_, environment_);
}

const DownloadDirectories::Scan& DownloadDirectories::ScanOf(const std::string& path) {
  if (const auto known = scans_.find(path); known != scans_.end()) return known->second;
  return scans_.emplace(path, ScanDirectory(path)).first->second;
}

// A name whose status cannot be had (a link that leads nowhere, a file
// deleted since) offers no file.
DownloadDirectories::Scan DownloadDirectories::ScanDirectory(const std::string& path) {
  Scan scan{{path, {}}, {}};
  std::vector<std::string> names;
  if (const int error = calls_.ListDirectory(path, names)) {
    scan.error = "cannot scan the download directory " + path + ": " + std::strerror(error);
    return scan;
  }
  for (const std::string& name : names) {
    FileStatus status;
    if (calls_.Status(JoinedPath(path, name), true, status) != 0) continue;
    scan.directory.files.push_back(
        {name, static_cast<std::uint64_t>(status.identity.size), status.kind == FileKind::Regular});
  }
  return scan;
}

DownloadSources::DownloadSources(FileCalls& calls, const UnattendedRun& run,
                                 const EnvironmentLookup& environment)
    : files_(calls) {
  BoardListings board;
  for (const std::string& dir_list : run.dir_lists)
    AddDirListListings(calls, dir_list, run.drives, environment, board);
  BoardListings conferences = CollectConferenceListings(calls, run, environment);
  board.listings.insert(board.listings.end(), conferences.listings.begin(),
                        conferences.listings.end());
  for (BoardListing& listing : board.listings)
    known_.push_back({files_.Identify(listing.target.path), std::move(listing)});
}

DownloadSource DownloadSources::SourceOf(const ListingTarget& target) {
  const std::optional<FileIdentity> file = files_.Identify(target.path);
  for (const Known& known : known_) {
    const bool same =
        file && known.file ? file->SameFile(*known.file) : known.listing.target.path == target.path;
    if (same) return known.listing.downloads;
  }
  return {};
}

}  // namespace dabrin
