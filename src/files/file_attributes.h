#pragma once

#include <string>
#include <unordered_map>

#include "files/file_calls.h"

namespace dabrin {

// A file open for the copy of its attributes, with its status as it was
// taken when it was opened.
struct OpenFileAttributes {
  const std::string& name;
  int fd;
  const FileStatus& status;
  // False for a file created where no default ACL could give it an ACL of
  // its own, so that its attribute names need no look.
  bool may_have_acl = true;
};

// Whether a file created in a directory may take an ACL from the
// directory's default ACL, asked once per directory: a board's listings
// mostly share a few. A directory whose default ACL cannot be read may.
class DirectoryDefaultAcls {
 public:
  explicit DirectoryDefaultAcls(FileCalls& calls) : calls_(calls) {}
  bool MayGiveAcl(const std::string& directory);

 private:
  FileCalls& calls_;
  std::unordered_map<std::string, bool> known_;
};

// Gives the file `to` what the file `from` has, each only where the two
// differ: the owner and group where this process may give them (root may;
// others may still set a group they belong to), the permission bits and
// ACL, and the other extended attributes. Best effort: what the host refuses
// is left as it is. Returns the owner, group and mode `to` has then.
FileStatus CopyFileAttributes(FileCalls& calls, const OpenFileAttributes& from,
                              const OpenFileAttributes& to);

}  // namespace dabrin
