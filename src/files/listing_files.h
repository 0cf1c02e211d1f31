#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "listing/byte_stream.h"

namespace dabrin {

// Tells whether a file is still the one that was read: another inode, size
// or modification time means another program changed or replaced it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The permission bits and owner a new file takes over from the file it is
// to replace.
struct FileAttributes {
  mode_t permissions = 0;  // the 0777 bits only
  uid_t owner = 0;
  gid_t group = 0;
};

// A file opened for reading only, taking no lock, so that other programs may
// read and write it meanwhile (the listing, dabrin.cfg). Every failure throws
// FileError with the file's name in the place.
class InputFile : public ByteSource {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Reads into the caller's buffer; 0 only at the end of the file.
  std::size_t Read(char* buffer, std::size_t size) override;
  // Closes the file; a second call does nothing.
  void Close();

  const std::string& path() const { return path_; }
  // The file as it was when it was opened.
  const FileIdentity& identity() const { return identity_; }
  const FileAttributes& attributes() const { return attributes_; }

 private:
  std::string path_;
  int fd_ = -1;
  FileIdentity identity_;
  FileAttributes attributes_;
};

using ListingFile = InputFile;
using ConfigFile = InputFile;

// The work file: created empty for writing at its end (an earlier file of the
// name is cut to nothing; a link of the name is not followed). Every write is
// complete or throws FileError.
class WorkFile : public ByteSink {
 public:
  explicit WorkFile(const std::string& path);
  // Closes the file if Close was not called, ignoring any error.
  ~WorkFile() override;
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  void Write(const char* data, std::size_t size) override;
  // Gives the work file the permissions and, where allowed, the owner of the
  // file it will replace. Best effort: a refusal is not an error.
  void TakeAttributes(const FileAttributes& attributes);
  // Makes everything written so far durable (fsync).
  void Sync();
  // Closes the file, reporting a failure of the close itself; a second call
  // does nothing.
  void Close();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// The identity of the file that `path` names now, following links; nothing
// when it cannot be found.
std::optional<FileIdentity> Identify(const std::string& path);
// True when `path` no longer names the file as it was (`then`), or names
// nothing.
bool ChangedSince(const std::string& path, const FileIdentity& then);

// Makes the directory entries of the directory that holds `path` durable,
// after a rename there. Throws FileError; a file system that cannot sync a
// directory counts as success.
void SyncDirectoryOf(const std::string& path);

// Deletes every regular file directly in the current directory whose name
// ends in ".@@@" (a link of such a name to a regular file is deleted itself,
// its target stays). Directories, links to directories and other entries
// stay; subdirectories are not entered. Reports nothing, whatever happens.
void DeleteAtSignFiles();

// The name of the configuration file in the current directory: "dabrin.cfg"
// when a file of that exact name exists, else the first (in byte order) file
// whose name differs from it only in letter case, such as "DABRIN.CFG"; and
// "dabrin.cfg" when there is none, so that the missing-file screen names it.
std::string FindConfigFile();

}  // namespace dabrin
