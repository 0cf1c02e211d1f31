#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/file_calls.h"
#include "listing/byte_stream.h"

namespace dabrin {

// A file opened for reading only, taking no lock, so that other programs may
// read and write it meanwhile (the listing, dabrin.cfg). The open never
// waits (a FIFO put at the name is no reason to block), and only a regular
// file is accepted. It is read up to the size it had when it was opened: a
// file that grew meanwhile has changed, which the run finds by its identity
// and reads again. Every failure throws FileError with the file's name in
// the place.
class InputFile : public ByteSource {
 public:
  InputFile(FileCalls& calls, const std::string& path);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Reads into the caller's buffer; 0 only at the end of the file.
  std::size_t Read(char* buffer, std::size_t size) override;
  // Closes the file; a second call does nothing.
  void Close();
  // The descriptor is another's to close from here on (it must outlive this
  // object); it is still read through.
  void HandOver() { owned_ = false; }

  const std::string& path() const { return path_; }
  int descriptor() const { return fd_; }
  // The file as it was when it was opened, and its names (hard links) then.
  const FileIdentity& identity() const { return status_.identity; }
  const FileStatus& status() const { return status_; }
  nlink_t links() const { return status_.links; }

 private:
  FileCalls& calls_;
  std::string path_;
  int fd_ = -1;
  FileStatus status_;
  std::uint64_t read_ = 0;  // bytes read so far
  bool owned_ = true;
};

using ListingFile = InputFile;
using ConfigFile = InputFile;

// The file the listing path leads to: the path itself unless it is a
// symbolic link, which is resolved (to an absolute path), so that the file it
// points to is replaced and the link stays as it is. A path that cannot be
// resolved is returned as it stands. Where the path leads to no link,
// `status`, if given, takes the status looked at.
std::string ResolveListingPath(FileCalls& calls, const std::string& path,
                               std::optional<FileStatus>* status = nullptr);

}  // namespace dabrin
