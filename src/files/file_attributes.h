#pragma once

#include <string>

namespace dabrin {

// Gives the file open as `to_fd` what the file open as `from_fd` has: its
// owner and group where this process may give them (root may; others may
// still set a group they belong to), its permission bits and ACL, and its
// extended attributes. Best effort: what the host refuses is left as it is.
void CopyFileAttributes(const std::string& from_name, int from_fd, const std::string& to_name,
                        int to_fd);

}  // namespace dabrin
