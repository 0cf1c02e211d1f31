#include "files/path_parts.h"

#include <sys/stat.h>

namespace dabrin {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool DirectoryOfPathExists(const std::string& path) {
  struct stat status;
  return stat(DirectoryOf(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace dabrin
