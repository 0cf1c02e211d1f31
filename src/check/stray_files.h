#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "check/download_index.h"
#include "check/listed_zips.h"

namespace dabrin {

// The files of the download directories that no listing offers: what an
// upload without an entry, or an entry lost by a bad restore, leaves
// behind. A file is offered by a listing that names it, compared as DOS
// compares names, and whose directories include the file's; several
// conferences may share a directory. The directories are those the check
// scanned already.
class StrayFiles {
 public:
  // `ignored` are shell patterns (fnmatch) of the names a board keeps in its
  // directories on purpose, e.g. "FILES.BBS", "*.ION", matched blind to case.
  explicit StrayFiles(std::vector<std::string> ignored) : ignored_(std::move(ignored)) {}

  // A listing searched in `downloads` names these files.
  void Offered(const DownloadIndex& downloads, const std::vector<ListedZip>& entries,
               const std::vector<std::string>& other_names);
  // A listing searched in `downloads` could not be read: any file of its
  // directories may be one it offers.
  void Unknown(const DownloadIndex& downloads);

  // One line per regular file that no listing offers, as its DOS path, its
  // path here in brackets:
  //   U:\DL1\STRAY.ZIP: in no listing (u/DL1/stray.zip)
  // the directories in the order listings first search them, each once, the
  // files of each in byte order of their names.
  std::vector<std::string> Lines() const;

 private:
  struct Searched {
    const DownloadDirectory* directory;
    std::vector<const DownloadIndex*> indexes;  // of the listings that search it
  };

  std::vector<Searched> SearchedDirectories() const;
  bool IsOffered(const Searched& searched, const std::string& key) const;
  bool IsIgnored(const std::string& name) const;

  std::vector<std::string> ignored_;
  std::vector<const DownloadIndex*> indexes_;  // in the order first offered
  std::unordered_map<const DownloadIndex*, std::unordered_set<std::string>> names_;
  std::unordered_set<const DownloadIndex*> unknown_;
};

}  // namespace dabrin
