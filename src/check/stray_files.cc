/*
 * Finds the regular files in the scanned directories that no listing names. Offered and Unknown
 * gather, for each download index, the names its listings offer or the fact that one of them could
 * not be read. Lines then merges the indexes by directory and reports what is left, so it has to
 * be called after all listings are told. Indexes are known by their address and read again in
 * Lines, so they must stay alive and in place until then.
 */
#include "check/stray_files.h"

#include <fnmatch.h>

#include <algorithm>
#include <map>

#include "check/check_findings.h"

namespace dabrin {

void StrayFiles::Offered(const DownloadIndex& downloads, const std::vector<ListedZip>& entries,
                         const std::vector<std::string>& other_names) {
  // Listings that share an index add to one set of names, and the index is queued only the first
  // time.
  const auto [place, added] = names_.try_emplace(&downloads);
  if (added) indexes_.push_back(&downloads);
  std::unordered_set<std::string>& names = place->second;
  // A name in code page 437 offers the file of its UTF-8 form too.
  const auto add = [&names](const std::string& name) {
    names.insert(CaseBlindKey(name));
    names.insert(CaseBlindKey(Cp437AsUtf8(name)));
  };
  for (const ListedZip& entry : entries)
    add(entry.name);
  for (const std::string& name : other_names)
    add(name);
}

void StrayFiles::Unknown(const DownloadIndex& downloads) {
  // The entry is made even with no names, because IsOffered looks up each queued index with at(),
  // which throws for a missing one.
  if (names_.try_emplace(&downloads).second) indexes_.push_back(&downloads);
  unknown_.insert(&downloads);
}

std::vector<StrayFiles::Searched> StrayFiles::SearchedDirectories() const {
  std::vector<Searched> searched;
  std::map<std::string, std::size_t> by_path;
  for (const DownloadIndex* index : indexes_) {
    for (const DownloadDirectory& directory : index->Directories()) {
      if (!directory.there) continue;
      // The position a new directory is about to take, so 0 for the first. A later index with the
      // same path gets that position back and joins its list; the DOS path shown stays the one of
      // the first index.
      const auto [place, added] = by_path.try_emplace(directory.path, searched.size());
      if (added) searched.push_back({&directory, {}});
      std::vector<const DownloadIndex*>& indexes = searched[place->second].indexes;
      // One index may name the same directory twice.
      if (std::find(indexes.begin(), indexes.end(), index) == indexes.end())
        indexes.push_back(index);
    }
  }
  return searched;
}

bool StrayFiles::IsOffered(const Searched& searched, const std::string& key) const {
  return std::any_of(searched.indexes.begin(), searched.indexes.end(),
                     [&](const DownloadIndex* index) { return names_.at(index).contains(key); });
}

bool StrayFiles::IsIgnored(const std::string& name) const {
  return std::any_of(ignored_.begin(), ignored_.end(), [&](const std::string& pattern) {
    // fnmatch returns 0 for a match.
    return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
  });
}

std::vector<std::string> StrayFiles::Lines() const {
  std::vector<std::string> lines;
  for (const Searched& searched : SearchedDirectories()) {
    const bool any_unknown =
        std::any_of(searched.indexes.begin(), searched.indexes.end(),
                    [&](const DownloadIndex* index) { return unknown_.contains(index); });
    // One unread listing silences the whole directory, even where other listings of it were read,
    // since any file left over might be one it offers.
    if (any_unknown) continue;
    std::vector<const DirectoryFile*> files;
    for (const DirectoryFile& file : searched.directory->files) {
      if (file.regular && !IsIgnored(file.name) && !IsOffered(searched, CaseBlindKey(file.name)))
        files.push_back(&file);
    }
    // Sorts pointers into the index, so no file record is copied or reordered there.
    std::sort(files.begin(), files.end(),
              [](const DirectoryFile* a, const DirectoryFile* b) { return a->name < b->name; });
    for (const DirectoryFile* file : files) {
      lines.push_back(ShownInReport(DosFilePath(searched.directory->dos_path, file->name)) +
                      ": in no listing (" +
                      ShownInReport(JoinedFilePath(searched.directory->path, file->name)) + ")");
    }
  }
  return lines;
}

}  // namespace dabrin
