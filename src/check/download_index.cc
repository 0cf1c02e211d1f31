/*
 * Maps the capitalised names of scanned files to the directories that hold them, and picks from
 * that map the file a listing's entry means. The constructor fills the map directory by directory,
 * so the places of a name stand in search order. PlacesOf looks a name up, and Find and Hidden
 * share out its places: Find answers from the first directory, Hidden from the later ones. Both
 * rely on that order.
 */
#include "check/download_index.h"

#include <algorithm>

#include "listing/listing_text.h"
#include "terminal/cp437.h"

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
  // No separator is added after a bare drive: "U:" and "a.zip" give "U:A.ZIP", while "U:\DL1"
  // gives "U:\DL1\A.ZIP".
  if (!path.empty() && !path.ends_with('\\') && !path.ends_with(':')) path += '\\';
  return path + CaseBlindKey(name);
}

DownloadIndex::DownloadIndex(std::vector<DownloadDirectory> directories)
    : directories_(std::move(directories)) {
  for (std::size_t directory = 0; directory < directories_.size(); ++directory) {
    if (!directories_[directory].there) away_.push_back(directories_[directory].dos_path);
    const std::vector<DirectoryFile>& files = directories_[directory].files;
    for (std::size_t file = 0; file < files.size(); ++file) {
      // Positions rather than pointers are kept, so a place still holds after the index is copied
      // or moved. A list is made only together with its first place, so none is empty and front()
      // can be called on it.
      places_[CaseBlindKey(files[file].name)].push_back({directory, file});
    }
  }
}

std::string Cp437AsUtf8(std::string_view name) {
  std::string utf8;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += Cp437Utf8(byte);
    }
  }
  return utf8;
}

const std::vector<DownloadIndex::Place>* DownloadIndex::PlacesOf(std::string_view name) const {
  if (const auto found = places_.find(CaseBlindKey(name)); found != places_.end())
    return &found->second;
  const std::string utf8 = Cp437AsUtf8(name);
  // An all-ASCII name is its own UTF-8 form, so a second lookup would fail like the first.
  if (utf8 == name) return nullptr;
  const auto found = places_.find(CaseBlindKey(utf8));
  return found == places_.end() ? nullptr : &found->second;
}

std::optional<FoundFile> DownloadIndex::Find(std::string_view name) const {
  const std::vector<Place>* found = PlacesOf(name);
  if (found == nullptr) return std::nullopt;
  const std::vector<Place>& places = *found;
  const std::size_t directory = places.front().directory;
  const Place* chosen = &places.front();
  for (const Place& place : places) {
    if (place.directory != directory) break;
    const std::string& spelling = FileAt(place).name;
    if (spelling == name) return Found(place);
    // With "readme.zip" and "README.ZIP" in the directory, "Readme.zip" gets "README.ZIP", as 'E'
    // (0x45) sorts before 'e' (0x65).
    if (spelling < FileAt(*chosen).name) chosen = &place;
  }
  return Found(*chosen);
}

std::vector<FoundFile> DownloadIndex::Hidden(std::string_view name) const {
  std::vector<FoundFile> hidden;
  const std::vector<Place>* found = PlacesOf(name);
  if (found == nullptr) return hidden;
  std::size_t directory = found->front().directory;
  for (const Place& place : *found) {
    // Skips Find's directory and further spellings in one already told: places in directories 0,
    // 0, 1, 1, 2 give two files, from 1 and 2.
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
          file.symlink_loop, DosFilePath(directories_[place.directory].dos_path, file.name)};
}

}  // namespace dabrin
