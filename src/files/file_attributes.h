#pragma once

#include <string>

#include "files/file_calls.h"

namespace dabrin {

// A file open for the copy of its attributes, with its status as it was
// taken when it was opened.
struct OpenFileAttributes {
  const std::string& name;
  int fd;
  const FileStatus& status;
};

// Gives the file `to` what the file `from` has, each only where the two
// differ: the owner and group where this process may give them (root may;
// others may still set a group they belong to), the permission bits and
// ACL, and the other extended attributes. Best effort: what the host refuses
// is left as it is. Returns the owner, group and mode `to` has then.
FileStatus CopyFileAttributes(FileCalls& calls, const OpenFileAttributes& from,
                              const OpenFileAttributes& to);

}  // namespace dabrin
