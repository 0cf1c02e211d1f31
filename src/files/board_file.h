#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "files/file_calls.h"

namespace dabrin {

// A small file of the board's (DIR.LST, CNAMES.@@@, DLPATH.LST) read whole.
struct BoardFileReading {
  std::string bytes;
  // Empty, or why the file cannot be read, naming it: "conf/DIR.LST: File
  // not found", "conf/DIR.LST: not a regular file", "conf/DIR.LST: too
  // large for a DIR.LST file". Then `bytes` is empty.
  std::string error;
};

// Reads the file at `path` without blocking; it must be a regular file of at
// most `limit` bytes. `kind` names such a file in the error for a larger
// one ("a DIR.LST file"). A failure to read it is the system's message text
// for the error ("File not found", "Permission denied", ...).
BoardFileReading ReadBoardFile(FileCalls& calls, const std::string& path, std::size_t limit,
                               std::string_view kind);

}  // namespace dabrin
