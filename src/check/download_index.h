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
  bool regular = true;        // false for a folder, a device, a socket, ...
  bool symlink_loop = false;  // a link that leads back to itself: no file
};

// A download directory of a conference: its path on this machine and its
// files, as the caller's one scan of it gave them; its DOS path as the board
// names it. A directory that is not there (missing, on a drive not mapped,
// not to be scanned) has no files.
struct DownloadDirectory {
  std::string path;
  std::vector<DirectoryFile> files;
  std::string dos_path = {};
  bool there = true;
};

// A file found for a listing's entry.
struct FoundFile {
  std::string path;  // the directory's path, "/" and the name as the directory spells it
  std::uint64_t size = 0;
  bool regular = true;
  bool symlink_loop = false;
  std::string dos_path = {};  // the directory's DOS path, "\" and the name in capitals
};

// The files of a conference's download directories by their names, which
// DOS compares without regard to the case of the letters A-Z. An entry's
// file is looked up in the directories in their order, as PCBoard searches
// them: the first directory that holds the name has it. Within that
// directory a name spelt exactly as asked wins, else the first in byte
// order of those equal to it but for case. A name that no directory holds
// as the listing spells it, in code page 437, is looked up in UTF-8 too.
class DownloadIndex {
 public:
  explicit DownloadIndex(std::vector<DownloadDirectory> directories);

  std::optional<FoundFile> Find(std::string_view name) const;
  // The files of the name in the directories after the one Find takes it
  // from, which the first hides from downloaders: the first of each
  // directory, in the directories' order.
  std::vector<FoundFile> Hidden(std::string_view name) const;
  const std::vector<DownloadDirectory>& Directories() const { return directories_; }
  // The DOS paths of the directories that are not there, in their order.
  const std::vector<std::string>& Away() const { return away_; }

 private:
  struct Place {
    std::size_t directory;
    std::size_t file;
  };

  const std::vector<Place>* PlacesOf(std::string_view name) const;
  const DirectoryFile& FileAt(const Place& place) const;
  FoundFile Found(const Place& place) const;

  std::vector<DownloadDirectory> directories_;
  std::vector<std::string> away_;
  // By the name in capitals, every place that holds it, in the directories' order.
  std::unordered_map<std::string, std::vector<Place>> places_;
};

// The text in capitals (ASCII letters only), as names are compared.
std::string CaseBlindKey(std::string_view name);

// The name with each byte 128-255 taken as code page 437 and written in
// UTF-8, as dosemu and Linux's DOS file systems (iocharset=utf8) store a DOS
// name; the name itself when it is all ASCII.
std::string Cp437AsUtf8(std::string_view name);

// The path of `name` in the directory `directory` on this machine.
std::string JoinedFilePath(std::string_view directory, std::string_view name);

// The DOS path of `name` in the directory `dos_directory`.
std::string DosFilePath(std::string_view dos_directory, std::string_view name);

}  // namespace dabrin
