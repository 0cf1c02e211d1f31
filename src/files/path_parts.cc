/*
 * Cuts a path at its last slash, purely as text.
 */
#include "files/path_parts.h"

namespace dabrin {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Cutting at 0 would return an empty string.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace dabrin
