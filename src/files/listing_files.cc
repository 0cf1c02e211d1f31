#include "files/listing_files.h"

#include <algorithm>
#include <cstdint>

#include "files/file_error.h"

namespace dabrin {
namespace {

// A listing read in more than a few reads is read once from start to end:
// the kernel is told so, and may read far ahead.
constexpr std::uint64_t kAdviseSequentialFrom = 1024 * 1024;

}  // namespace

InputFile::InputFile(FileCalls& calls, const std::string& path) : calls_(calls), path_(path) {
  if (const int error = calls_.OpenForReading(path, fd_)) {
    fd_ = -1;
    ThrowFileError(calls_, error, "opening", path);
  }
  if (const int error = calls_.StatusOf(fd_, status_)) {
    Close();
    ThrowFileError(calls_, error, "opening", path);
  }
  if (status_.kind != FileKind::Regular) {
    Close();
    throw FileError(kCodePathFileAccessError, "opening " + path);
  }
  if (static_cast<std::uint64_t>(status_.identity.size) >= kAdviseSequentialFrom)
    calls_.AdviseSequential(fd_);
}

InputFile::~InputFile() {
  Close();
}

// A file that says it is empty is read all the same: some regular files
// (those of /proc) have a size of 0 and bytes to give.
std::size_t InputFile::Read(char* buffer, std::size_t size) {
  const auto file_size = static_cast<std::uint64_t>(status_.identity.size);
  if (file_size > 0) {
    if (read_ >= file_size) return 0;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, file_size - read_));
  }
  std::size_t count = 0;
  if (const int error = calls_.Read(fd_, buffer, size, count))
    ThrowFileError(calls_, error, "reading", path_);
  read_ += count;
  return count;
}

void InputFile::Close() {
  if (fd_ < 0) return;
  if (owned_) calls_.Close(fd_);
  fd_ = -1;
}

std::string ResolveListingPath(FileCalls& calls, const std::string& path,
                               std::optional<FileStatus>* status_seen) {
  FileStatus status;
  if (calls.Status(path, false, status) != 0) return path;
  if (status.kind != FileKind::Link) {
    if (status_seen) *status_seen = status;
    return path;
  }
  std::string resolved;
  if (calls.ResolvePath(path, resolved) != 0) return path;
  return resolved;
}

}  // namespace dabrin
