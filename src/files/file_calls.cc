/*
 * Adds the loops and checks that a single FileCalls call leaves to its caller. Failures come back
 * as errno values, except in ThrowFileError, which turns one into a FileError. A small file is
 * checked and read through one descriptor, so the kind tested belongs to the file that is read.
 */
#include "files/file_calls.h"

#include <cerrno>

#include "files/file_error.h"
#include "files/path_parts.h"

namespace dabrin {

bool DirectoryOfPathExists(FileCalls& calls, const std::string& path) {
  FileStatus status;
  return calls.Status(DirectoryOf(path), true, status) == 0 && status.kind == FileKind::Directory;
}

void ThrowFileError(FileCalls& calls, int error, const std::string& doing,
                    const std::string& path) {
  // The directory is looked up for ENOENT alone, the one errno whose code depends on it.
  const bool directory_exists = error != ENOENT || DirectoryOfPathExists(calls, path);
  throw FileError(FatalCodeForErrno(error, directory_exists), doing + " " + path);
}

int WriteWhole(FileCalls& calls, int fd, const char* data, std::size_t size) {
  while (size > 0) {
    std::size_t count = 0;
    if (const int error = calls.Write(fd, data, size, count)) return error;
    // Without this return, a write that takes nothing would repeat forever.
    if (count == 0) return ENOSPC;
    data += count;
    size -= count;
  }
  return 0;
}

namespace {

int ReadAll(FileCalls& calls, int fd, std::size_t limit, SmallFile& file) {
  char buffer[16 * 1024];
  for (;;) {
    std::size_t count = 0;
    if (const int error = calls.Read(fd, buffer, sizeof buffer, count)) return error;
    if (count == 0) return 0;
    file.bytes.append(buffer, count);
    // Tested after the append, so exactly `limit` bytes pass and one more does not.
    if (file.bytes.size() > limit) {
      file.too_large = true;
      return 0;
    }
  }
}

}  // namespace

SmallFile ReadSmallFile(FileCalls& calls, const std::string& path, std::size_t limit) {
  SmallFile file;
  int fd = -1;
  if ((file.error = calls.OpenForReading(path, fd)) != 0) return file;
  FileStatus status;
  file.error = calls.StatusOf(fd, status);
  if (file.error == 0 && status.kind != FileKind::Regular) file.regular = false;
  if (file.error == 0 && file.regular) file.error = ReadAll(calls, fd, limit, file);
  calls.Close(fd);
  // Partial bytes are dropped. `error` stays 0 for an irregular or too large file, so callers must
  // test all three fields.
  if (file.error != 0 || !file.regular || file.too_large) file.bytes.clear();
  return file;
}

}  // namespace dabrin
