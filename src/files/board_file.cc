/*
 * Reads a small file whole through the caller's file calls and turns whatever prevents that into
 * one message led by the path.
 */
#include "files/board_file.h"

#include <cerrno>

#include "files/file_error.h"

namespace dabrin {

namespace {

BoardFileReading Refused(const std::string& path, const std::string& why) {
  return {{}, path + ": " + why};
}

}  // namespace

BoardFileReading ReadBoardFile(FileCalls& calls, const std::string& path, std::size_t limit,
                               std::string_view kind) {
  SmallFile file = ReadSmallFile(calls, path, limit);
  if (file.error != 0) {
    // "Not found" can mean the file or its directory; only then is the directory looked up, to
    // choose the message.
    const bool directory_exists = file.error != ENOENT || DirectoryOfPathExists(calls, path);
    return Refused(path, ErrorMessageText(FatalCodeForErrno(file.error, directory_exists)));
  }
  if (!file.regular) return Refused(path, "not a regular file");
  if (file.too_large) return Refused(path, "too large for " + std::string(kind));
  return {std::move(file.bytes), {}};
}

}  // namespace dabrin
