#pragma once

#include <string>

namespace dabrin {

// The directory part of a path: "." for a bare name, "/" for a name directly
// under the root.
std::string DirectoryOf(const std::string& path);
// True when the directory that would hold `path` exists, so that a missing
// `path` is a missing file rather than a missing directory.
bool DirectoryOfPathExists(const std::string& path);

}  // namespace dabrin
