#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace dabrin {

// Tells whether a file is still the one that was read: another inode, size
// or modification time means another program changed or replaced it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
  bool SameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

FileIdentity IdentityOf(const struct stat& status);

enum class FileKind { Missing, Regular, Directory, Other };

struct FileStatus {
  FileKind kind = FileKind::Missing;
  FileIdentity identity;
};

// The file system calls that the guarded operations and the listing's
// replacement make, each returning 0 or the errno of its failure. The real
// calls are PosixFileCalls; tests put a fake in their place, to fail any
// call, report a lock, change the listing between two calls or stop the
// run after any of them.
class FileCalls {
 public:
  virtual ~FileCalls() = default;

  // stat, or lstat when `follow_links` is false.
  virtual int Status(const std::string& name, bool follow_links, FileStatus& status) = 0;
  virtual int Unlink(const std::string& name) = 0;
  // A rename that never replaces an existing entry of the new name (EEXIST).
  virtual int RenameNoReplace(const std::string& name, const std::string& new_name) = 0;
  // A rename over an existing file of the new name, in one atomic step.
  virtual int Rename(const std::string& name, const std::string& new_name) = 0;
  virtual int Link(const std::string& name, const std::string& new_name) = 0;
  // `held` is set while another process holds a lock on the file (an flock
  // lock, or a record lock of any kind); no lock outlasts the test.
  virtual int TestLocks(const std::string& name, bool& held) = 0;
  // Copies the file `name`, which must still be `expected` (else ESTALE), to
  // the new file `new_name`: created readable by its owner alone, given the
  // file's contents and then its permissions, owner, ACL and extended
  // attributes, and made durable. On failure `new_name` does not remain.
  virtual int CopyFile(const std::string& name, const FileIdentity& expected,
                       const std::string& new_name) = 0;
  // 0 when this process may delete or rename over the file `name`, as far
  // as the host tells beforehand (its directory's write permission, the
  // sticky bit, an immutable or append-only file); else EACCES or EPERM.
  virtual int TestReplaceable(const std::string& name) = 0;
  // `same` is set when both files hold the same bytes.
  virtual int CompareContents(const std::string& name, const std::string& other, bool& same) = 0;
  // Makes the entries of the directory that holds `name` durable. A file
  // system that cannot sync a directory counts as success.
  virtual int SyncDirectoryOf(const std::string& name) = 0;
};

// The host's own calls.
FileCalls& PosixFileCalls();

}  // namespace dabrin
