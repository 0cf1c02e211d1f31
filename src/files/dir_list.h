#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_calls.h"

namespace dabrin {

// A PCBoard DIR.LST file names the DIR listings of a conference, one record
// of 96 bytes per download area: the listing's DOS path (30 bytes), the
// download directory's DOS path (30), the description (35) and the sort type
// (1). A text field ends at its first NUL and loses its trailing blanks.
inline constexpr std::size_t kDirListRecordSize = 96;

// The value of an environment variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment (getenv).
std::optional<std::string> ProcessEnvironment(const std::string& name);

// The DOS path with each %NAME% replaced by the environment variable NAME,
// once, from left to right; the value itself is not searched for further
// names. "%%" stands for one "%". A "%" that no later "%" closes is kept as it
// is. On a variable that is not set, returns false with its name in
// `unset_name`, since a path with a part left out could name another file.
bool ExpandEnvironmentNames(std::string_view path, const EnvironmentLookup& environment,
                            std::string& expanded, std::string& unset_name);

struct DirListEntry {
  std::size_t record = 0;  // 1-based place of the record in the file
  // The listing's DOS path with every %NAME% replaced by the variable's value.
  // When `error` is set, the path as stored instead.
  std::string listing_path;
  // The download directory's DOS path as stored, any %NAME% in it included.
  std::string download_path;
  std::string description;
  char sort_type = 0;
  // Why the listing cannot be named, e.g. `record 3: %PCB% in "%PCB%\DIR1"
  // is not set`: that listing fails, the others go on.
  std::string error;
};

struct DirListReading {
  // Every record with a listing path, in the file's order; a record whose
  // listing path is empty is skipped.
  std::vector<DirListEntry> entries;
  // Empty, or why the whole file was refused, naming it: "conf/DIR.LST: 100
  // bytes, not a whole number of 96-byte records", "conf/DIR.LST: File not
  // found", "conf/DIR.LST: not a regular file". Then `entries` is empty.
  std::string error;
};

// The records of a DIR.LST file's bytes; `file_name` names it in errors.
//
// The listing path's %NAME% are replaced as ExpandEnvironmentNames does; a
// variable that is not set gives the entry an error.
DirListReading ParseDirList(std::string_view bytes, std::string_view file_name,
                            const EnvironmentLookup& environment);

// Reads and parses the DIR.LST file at `path`. It is opened without blocking
// and must be a regular file of at most kDirListMaxSize bytes; a failure to
// read it is the system's message text for the error ("File not found",
// "Permission denied", ...).
inline constexpr std::size_t kDirListMaxSize = 100'000 * kDirListRecordSize;
DirListReading ReadDirList(FileCalls& calls, const std::string& path,
                           const EnvironmentLookup& environment);

}  // namespace dabrin
