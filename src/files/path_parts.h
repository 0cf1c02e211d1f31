#pragma once

#include <string>

namespace dabrin {

// The directory part of a path: "." for a bare name, "/" for a name directly
// under the root.
std::string DirectoryOf(const std::string& path);

}  // namespace dabrin
