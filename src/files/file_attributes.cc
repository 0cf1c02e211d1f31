#include "files/file_attributes.h"

#include <algorithm>
#include <vector>

#include "files/composed_calls.h"

namespace dabrin {
namespace {

bool HasAcl(const std::vector<std::string>& names) {
  return std::find(names.begin(), names.end(), kAccessAclAttribute) != names.end();
}

// Attributes beside the ACL, which CopyAcl takes with the permission bits.
bool HasOthers(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& name) {
    return name != kAccessAclAttribute && name != kDefaultAclAttribute;
  });
}

std::vector<std::string> AttributeNamesOf(FileCalls& calls, int fd) {
  std::vector<std::string> names;
  if (AttributeNames(calls, fd, names) != 0) names.clear();
  return names;
}

// Root may give any owner; others may still give a group they belong to.
void CopyOwner(FileCalls& calls, const OpenFileAttributes& from, int to_fd, FileStatus& result) {
  if (calls.SetOwner(to_fd, from.status.owner, from.status.group) == 0) {
    result.owner = from.status.owner;
    result.group = from.status.group;
  } else if (calls.SetOwner(to_fd, static_cast<uid_t>(-1), from.status.group) == 0) {
    result.group = from.status.group;
  }
}

}  // namespace

FileStatus CopyFileAttributes(FileCalls& calls, const OpenFileAttributes& from,
                              const OpenFileAttributes& to) {
  FileStatus result = to.status;
  // The owner first: a change of owner may clear permission bits.
  if (from.status.owner != to.status.owner || from.status.group != to.status.group)
    CopyOwner(calls, from, to.fd, result);
  const std::vector<std::string> from_names = AttributeNamesOf(calls, from.fd);
  // The work file may have an ACL of its own, from its directory's default
  // ACL, which must not widen what the listing allows.
  const bool acls = HasAcl(from_names) || HasAcl(AttributeNamesOf(calls, to.fd));
  // An ACL goes with the permission bits: a listing's group bits are its
  // ACL's mask, and taken alone they would widen what its group may do.
  if (acls && calls.CopyAcl(from.name, from.fd, to.name, to.fd) == 0) {
    result.mode = from.status.mode;
  } else if (acls || from.status.mode != result.mode) {
    if (calls.SetMode(to.fd, from.status.mode) == 0) result.mode = from.status.mode;
  }
  if (HasOthers(from_names)) calls.CopyOtherAttributes(from.name, from.fd, to.name, to.fd);
  return result;
}

}  // namespace dabrin
