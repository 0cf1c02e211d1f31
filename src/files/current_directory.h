#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/file_calls.h"

namespace dabrin {

// The regular files (or links to them) directly in the current directory
// that `wanted` accepts, with what they are. Nothing when the directory
// cannot be read.
std::vector<std::pair<std::string, FileIdentity>> FilesInCurrentDirectory(
    FileCalls& calls, const std::function<bool(std::string_view)>& wanted);

// Deletes every regular file directly in the current directory whose name
// ends in ".@@@" (a link of such a name to a regular file is deleted itself,
// its target stays), except PCBoard's conference file CNAMES.@@@ (in any
// letter case) and the files named in `spared`, whatever their names. Directories, links to
// directories and other entries stay; subdirectories are not entered. Nothing stops it; it returns
// the names it deleted.
std::vector<std::string> DeleteAtSignFiles(FileCalls& calls,
                                           const std::vector<FileIdentity>& spared);

}  // namespace dabrin
