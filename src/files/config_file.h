#pragma once

#include <string>

#include "files/file_calls.h"

namespace dabrin {

// The name of the configuration file in the current directory: "dabrin.cfg"
// when a file of that exact name exists, else the first (in byte order) file
// whose name differs from it only in letter case, such as "DABRIN.CFG"; and
// "dabrin.cfg" when there is none, so that the missing-file screen names it.
std::string FindConfigFile(FileCalls& calls);

// The first line of the configuration file `config_name`, every byte up to
// its line end: the listing path, used as it stands. A file without a first
// line (empty, or starting with byte 26) throws FileError "Input past end of
// file".
std::string ReadListingPath(FileCalls& calls, const std::string& config_name);

}  // namespace dabrin
