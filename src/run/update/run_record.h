#pragma once

#include <optional>
#include <string>

#include "files/file_calls.h"

namespace dabrin {

// A run that replaces a listing records which run it was on the backup it
// makes: in the extended attribute user.dabrin.run of the previous
// listing's file, set before the swap (on the new backup's name, which is
// that file, or on its copy before the copy takes the name), so that the
// backup holds it from the moment it is the backup, whenever the run is
// killed. A file system that keeps no extended attributes keeps no record:
// such a backup is put back only when its listing is named alone.
inline constexpr char kRunAttribute[] = "user.dabrin.run";

// Records `identity` on the file `name`; 0 or the errno.
int RecordRun(FileCalls& calls, const std::string& name, const std::string& identity);
// The run recorded on the backup `name`; nothing where it has none (or the
// file system keeps none).
std::optional<std::string> RecordedRun(FileCalls& calls, const std::string& name);

}  // namespace dabrin
