#include "files/path_parts.h"

#include <sys/stat.h>

#include "files/retrying.h"

namespace dabrin {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool DirectoryOfPathExists(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  struct stat status;
  return Retrying([&] { return stat(directory.c_str(), &status); }) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace dabrin
