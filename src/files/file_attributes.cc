#include "files/file_attributes.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dabrin {

void CopyFileAttributes(const std::string& from_name, int from_fd, const std::string& to_name,
                        int to_fd) {
  struct stat status;
  if (fstat(from_fd, &status) != 0) return;
  // The owner first: a change of owner may clear permission bits.
  if (fchown(to_fd, status.st_uid, status.st_gid) != 0) {
    [[maybe_unused]] const int ignored = fchown(to_fd, static_cast<uid_t>(-1), status.st_gid);
  }
  // The ACL with the permission bits: a listing's group bits are its ACL's
  // mask, and taken alone they would widen what its group may do.
  if (perm_copy_fd(from_name.c_str(), from_fd, to_name.c_str(), to_fd, nullptr) != 0) {
    fchmod(to_fd, status.st_mode & 07777);
  }
  // Every other attribute the host lets this process set (user.* always;
  // trusted.* and security.* where privileged); ACLs were copied above.
  attr_copy_fd(from_name.c_str(), from_fd, to_name.c_str(), to_fd, nullptr, nullptr);
}

}  // namespace dabrin
