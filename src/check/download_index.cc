#include "check/download_index.h"

#include <algorithm>

#include "listing/listing_text.h"

namespace dabrin {

std::string CaseBlindKey(std::string_view name) {
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(), AsciiUpper);
  return key;
}

std::string JoinedFilePath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path += '/';
  return path.append(name);
}

std::string DosFilePath(std::string_view dos_directory, std::string_view name) {
  std::string path(dos_directory);
  if (!path.empty() && !path.ends_with('\\') && !path.ends_with(':')) path += '\\';
  return path + CaseBlindKey(name);
}

DownloadIndex::DownloadIndex(std::vector<DownloadDirectory> directories)
    : directories_(std::move(directories)) {
  for (std::size_t directory = 0; directory < directories_.size(); ++directory) {
    if (!directories_[directory].there) away_.push_back(directories_[directory].dos_path);
    const std::vector<DirectoryFile>& files = directories_[directory].files;
    for (std::size_t file = 0; file < files.size(); ++file) {
      places_[CaseBlindKey(files[file].name)].push_back({directory, file});
    }
  }
}

std::optional<FoundFile> DownloadIndex::Find(std::string_view name) const {
  const auto found = places_.find(CaseBlindKey(name));
  if (found == places_.end()) return std::nullopt;
  const std::vector<Place>& places = found->second;
  const std::size_t directory = places.front().directory;
  const Place* chosen = &places.front();
  for (const Place& place : places) {
    if (place.directory != directory) break;
    const std::string& spelling = FileAt(place).name;
    if (spelling == name) return Found(place);
    if (spelling < FileAt(*chosen).name) chosen = &place;
  }
  return Found(*chosen);
}

std::vector<FoundFile> DownloadIndex::Hidden(std::string_view name) const {
  std::vector<FoundFile> hidden;
  const auto found = places_.find(CaseBlindKey(name));
  if (found == places_.end()) return hidden;
  std::size_t directory = found->second.front().directory;
  for (const Place& place : found->second) {
    if (place.directory == directory) continue;
    directory = place.directory;
    hidden.push_back(Found(place));
  }
  return hidden;
}

const DirectoryFile& DownloadIndex::FileAt(const Place& place) const {
  return directories_[place.directory].files[place.file];
}

FoundFile DownloadIndex::Found(const Place& place) const {
  const DirectoryFile& file = FileAt(place);
  return {JoinedFilePath(directories_[place.directory].path, file.name), file.size, file.regular,
          DosFilePath(directories_[place.directory].dos_path, file.name)};
}

}  // namespace dabrin
