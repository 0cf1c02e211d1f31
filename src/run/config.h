#pragma once

#include <string>

#include "files/guarded_ops.h"
#include "screen/screen.h"

namespace dabrin {

// True when `name` is present as a file. Otherwise shows the missing-file
// screen naming it exactly as given and returns false: the run then ends.
bool RequireFile(FileOperations& files, const std::string& name, Screen& screen);

// The first line of the configuration file `config_name`, every byte up to
// its line end: the listing path, used as it stands. A file without a first
// line (empty, or starting with byte 26) throws FileError "Input past end of
// file".
std::string ReadListingPath(FileCalls& calls, const std::string& config_name);

}  // namespace dabrin
