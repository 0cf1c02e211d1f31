#include "files/guarded_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/path_parts.h"
#include "files/retrying.h"

namespace dabrin {
namespace {

constexpr int kFailureFileNotFound = 2;
constexpr int kFailurePathNotFound = 3;
constexpr int kFailureAccessDenied = 5;
constexpr int kFailureNoMoreFiles = 18;
constexpr int kFailureBadName = 19;
constexpr int kFailureExists = 20;
constexpr int kFailureSharingViolation = 31;

std::int16_t file_error_record = 0;

void BeginOperation() {
  file_error_record = 0;
}

void Record(int code) {
  file_error_record = static_cast<std::int16_t>(code);
}

// A name handed to the system must not be empty, and must not hold a NUL
// byte, which would silently cut it to another name.
bool AcceptName(const std::string& name) {
  if (!name.empty() && name.find('\0') == std::string::npos) return true;
  Record(SystemErrorCode(kFailureBadName));
  return false;
}

bool EntryExists(const std::string& name) {
  struct stat status;
  return Retrying([&] { return lstat(name.c_str(), &status); }) == 0;
}

// A missing name is a missing file when its directory exists, else a
// missing path.
int MissingFailure(const std::string& name) {
  return DirectoryOfPathExists(name) ? kFailureFileNotFound : kFailurePathNotFound;
}

void RecordErrno(int error, const std::string& name) {
  if (error == ENOENT) {
    Record(SystemErrorCode(MissingFailure(name)));
  } else {
    Record(FileErrorCodeForErrno(error));
  }
}

// ENOENT from a call with two names: the old one is missing, or the
// directory of either one.
void RecordMoveErrno(int error, const std::string& old_name, const std::string& new_name) {
  if (error != ENOENT) {
    Record(FileErrorCodeForErrno(error));
  } else if (!DirectoryOfPathExists(old_name)) {
    Record(SystemErrorCode(kFailurePathNotFound));
  } else if (!EntryExists(old_name)) {
    Record(SystemErrorCode(kFailureFileNotFound));
  } else {
    Record(SystemErrorCode(MissingFailure(new_name)));
  }
}

bool FileSystemLacksHardLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == EMLINK;
}

// The last resort where the file system has neither a rename that refuses to
// replace nor hard links: a test just before the rename.
int RenameUnlessPresent(const std::string& old_name, const std::string& new_name) {
  if (EntryExists(new_name)) return EEXIST;
  if (Retrying([&] { return std::rename(old_name.c_str(), new_name.c_str()); }) == 0) return 0;
  return errno;
}

// A second name that cannot exist already, then the old name removed.
int LinkThenUnlink(const std::string& old_name, const std::string& new_name) {
  if (Retrying([&] { return link(old_name.c_str(), new_name.c_str()); }) != 0) {
    const int error = errno;
    if (FileSystemLacksHardLinks(error)) return RenameUnlessPresent(old_name, new_name);
    return error;
  }
  if (Retrying([&] { return unlink(old_name.c_str()); }) == 0) return 0;
  const int error = errno;
  unlink(new_name.c_str());
  return error;
}

// Returns 0 or the errno of the failure.
int RenameNoReplace(const std::string& old_name, const std::string& new_name) {
  const auto rename = [&] {
    return renameat2(AT_FDCWD, old_name.c_str(), AT_FDCWD, new_name.c_str(), RENAME_NOREPLACE);
  };
  if (Retrying(rename) == 0) return 0;
  const int error = errno;
  if (error == EINVAL || error == ENOSYS) return LinkThenUnlink(old_name, new_name);
  return error;
}

struct flock WholeFileWriteLock() {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;
}

// Record locks of other processes, read or write, anywhere in the file: a
// write lock over the whole file conflicts with every one of them. The
// open-file-description query sees both kinds of record lock; kernels
// without it answer the process-associated query.
bool HoldsRecordLock(int fd) {
  struct flock lock = WholeFileWriteLock();
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) {
    lock = WholeFileWriteLock();
    if (fcntl(fd, F_GETLK, &lock) != 0) return false;
  }
  return lock.l_type != F_UNLCK;
}

// An exclusive flock fails at once while anyone else holds an flock lock of
// either kind; when it succeeds it is released at once. Where flock cannot
// be taken on a read-only descriptor (NFS makes it a record lock), the record
// lock test has already spoken.
bool HoldsFlockLock(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace

bool FileIsPresent(const std::string& name) {
  BeginOperation();
  if (!AcceptName(name)) return false;
  struct stat status;
  if (Retrying([&] { return stat(name.c_str(), &status); }) != 0) {
    const int error = errno;
    if (error != ENOENT || MissingFailure(name) != kFailureFileNotFound) RecordErrno(error, name);
    return false;
  }
  if (S_ISREG(status.st_mode)) return true;
  Record(SystemErrorCode(kFailureNoMoreFiles));
  return false;
}

void EraseFile(const std::string& name) {
  BeginOperation();
  if (!AcceptName(name)) return;
  if (Retrying([&] { return unlink(name.c_str()); }) != 0) RecordErrno(errno, name);
}

void RenameFile(const std::string& old_name, const std::string& new_name) {
  BeginOperation();
  if (!AcceptName(old_name) || !AcceptName(new_name)) return;
  const int error = RenameNoReplace(old_name, new_name);
  if (error == 0) return;
  if (FailureNumberForErrno(error) == kFailureAccessDenied && EntryExists(new_name)) {
    Record(SystemErrorCode(kFailureExists));
  } else {
    RecordMoveErrno(error, old_name, new_name);
  }
}

void LinkFile(const std::string& name, const std::string& new_name) {
  BeginOperation();
  if (!AcceptName(name) || !AcceptName(new_name)) return;
  if (Retrying([&] { return link(name.c_str(), new_name.c_str()); }) == 0) return;
  const int error = errno;
  if (FileSystemLacksHardLinks(error)) {
    Record(kCodeAdvancedFeatureUnavailable);
  } else {
    RecordMoveErrno(error, name, new_name);
  }
}

void ReplaceFile(const std::string& old_name, const std::string& new_name) {
  BeginOperation();
  if (!AcceptName(old_name) || !AcceptName(new_name)) return;
  if (Retrying([&] { return std::rename(old_name.c_str(), new_name.c_str()); }) == 0) return;
  RecordMoveErrno(errno, old_name, new_name);
}

void TestFileNotHeld(const std::string& name) {
  BeginOperation();
  if (!AcceptName(name)) return;
  const int fd =
      Retrying([&] { return open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
  if (fd < 0) {
    RecordErrno(errno, name);
    return;
  }
  if (HoldsRecordLock(fd) || HoldsFlockLock(fd)) Record(SystemErrorCode(kFailureSharingViolation));
  close(fd);
}

bool FileOpFailed() {
  return file_error_record != 0;
}

int LastFileError() {
  return file_error_record;
}

void SetFileError(int code) {
  Record(code);
}

}  // namespace dabrin
