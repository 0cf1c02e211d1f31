#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_calls.h"

namespace dabrin {

// A PCBoard DLPATH.LST file names the directories a conference's files are
// downloaded from, one DOS path a line, searched in the file's order.
struct DownloadPath {
  std::size_t line = 0;  // 1-based
  std::string path;      // as written, without its trailing blanks
  // Why the line cannot be used, e.g. "DLPATH.LST: line 3 holds the
  // control byte 0x1B"; then `path` is empty. The other lines go on.
  std::string error;
};

struct DownloadPathsReading {
  // Every line that holds a path, in the file's order.
  std::vector<DownloadPath> paths;
  // Empty, or why the file could not be read, naming it; then `paths` is
  // empty. The bytes of a file read are never refused as a whole.
  std::string error;
};

// The lines of a DLPATH.LST file's bytes; `file_name` names it in errors.
// A line ends with CR LF or with a bare LF, the last one also with the end
// of the file or with byte 26, which ends a DOS text file. A line that is
// empty once its trailing blanks are gone is skipped.
DownloadPathsReading ParseDownloadPaths(std::string_view bytes, std::string_view file_name);

// Reads and parses the DLPATH.LST file at `path`, as ReadBoardFile reads a
// file: a regular file of at most kDownloadPathsMaxSize bytes, read without
// blocking.
inline constexpr std::size_t kDownloadPathsMaxSize = 1 << 20;
DownloadPathsReading ReadDownloadPaths(FileCalls& calls, const std::string& path);

}  // namespace dabrin
