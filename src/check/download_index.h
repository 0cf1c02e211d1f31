#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dabrin {

// A file of a download directory, as one scan of the directory saw it.
struct DirectoryFile {
  std::string name;
  std::uint64_t size = 0;
  bool regular = true;  // false for a folder, a device, a socket, ...
};

// A download directory of a conference: its path on this machine and its
// files, as the caller's one scan of it gave them.
struct DownloadDirectory {
  std::string path;
  std::vector<DirectoryFile> files;
};

// A file found for a listing's entry.
struct FoundFile {
  std::string path;  // the directory's path, "/" and the name as the directory spells it
  std::uint64_t size = 0;
  bool regular = true;
};

// The files of a conference's download directories by their names, which
// DOS compares without regard to the case of the letters A-Z. An entry's
// file is looked up in the directories in their order, as PCBoard searches
// them: the first directory that holds the name has it. Within that
// directory a name spelt exactly as asked wins, else the first in byte
// order of those equal to it but for case.
class DownloadIndex {
 public:
  explicit DownloadIndex(std::vector<DownloadDirectory> directories);

  std::optional<FoundFile> Find(std::string_view name) const;

 private:
  struct Place {
    std::size_t directory;
    std::size_t file;
  };

  const DirectoryFile& FileAt(const Place& place) const;
  FoundFile Found(const Place& place) const;

  std::vector<DownloadDirectory> directories_;
  // By the name in capitals, every place that holds it, in the directories' order.
  std::unordered_map<std::string, std::vector<Place>> places_;
};

// The text in capitals (ASCII letters only), as names are compared.
std::string CaseBlindKey(std::string_view name);

}  // namespace dabrin
