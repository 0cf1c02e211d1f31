#include "files/guarded_ops.h"

#include <cerrno>

#include "files/path_parts.h"

namespace dabrin {
namespace {

constexpr int kFailureFileNotFound = 2;
constexpr int kFailurePathNotFound = 3;
constexpr int kFailureAccessDenied = 5;
constexpr int kFailureNoMoreFiles = 18;
constexpr int kFailureBadName = 19;
constexpr int kFailureExists = 20;
constexpr int kFailureSharingViolation = 31;

bool RefusesSecondName(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
}

}  // namespace

// A name handed to the system must not be empty, and must not hold a NUL
// byte, which would silently cut it to another name.
bool FileOperations::AcceptName(const std::string& name) {
  if (!name.empty() && name.find('\0') == std::string::npos) return true;
  Record(SystemErrorCode(kFailureBadName), EINVAL);
  return false;
}

bool FileOperations::EntryExists(const std::string& name) {
  FileStatus status;
  return calls_.Status(name, false, status) == 0;
}

bool FileOperations::DirectoryOfExists(const std::string& name) {
  return DirectoryOfPathExists(calls_, name);
}

// A missing name is a missing file when its directory exists, else a
// missing path.
int FileOperations::MissingFailure(const std::string& name) {
  return DirectoryOfExists(name) ? kFailureFileNotFound : kFailurePathNotFound;
}

void FileOperations::RecordErrno(int error, const std::string& name) {
  if (error == ENOENT) {
    Record(SystemErrorCode(MissingFailure(name)), error);
  } else {
    Record(FileErrorCodeForErrno(error), error);
  }
}

// ENOENT from a call with two names: the old one is missing, or the
// directory of either one.
void FileOperations::RecordMoveErrno(int error, const std::string& old_name,
                                     const std::string& new_name) {
  if (error != ENOENT) {
    Record(FileErrorCodeForErrno(error), error);
  } else if (!DirectoryOfExists(old_name)) {
    Record(SystemErrorCode(kFailurePathNotFound), error);
  } else if (!EntryExists(old_name)) {
    Record(SystemErrorCode(kFailureFileNotFound), error);
  } else {
    Record(SystemErrorCode(MissingFailure(new_name)), error);
  }
}

bool FileOperations::FileIsPresent(const std::string& name) {
  Begin();
  if (!AcceptName(name)) return false;
  FileStatus status;
  if (const int error = calls_.Status(name, true, status)) {
    if (error != ENOENT || MissingFailure(name) != kFailureFileNotFound) RecordErrno(error, name);
    return false;
  }
  if (status.kind == FileKind::Regular) return true;
  Record(SystemErrorCode(kFailureNoMoreFiles), ENOENT);
  return false;
}

void FileOperations::EraseFile(const std::string& name) {
  Begin();
  if (!AcceptName(name)) return;
  if (const int error = calls_.Unlink(name)) RecordErrno(error, name);
}

void FileOperations::RenameFile(const std::string& old_name, const std::string& new_name) {
  Begin();
  if (!AcceptName(old_name) || !AcceptName(new_name)) return;
  const int error = calls_.RenameNoReplace(old_name, new_name);
  if (error == 0) return;
  if (FailureNumberForErrno(error) == kFailureAccessDenied && EntryExists(new_name)) {
    Record(SystemErrorCode(kFailureExists), error);
  } else {
    RecordMoveErrno(error, old_name, new_name);
  }
}

void FileOperations::LinkFile(const std::string& name, const std::string& new_name) {
  Begin();
  if (!AcceptName(name) || !AcceptName(new_name)) return;
  const int error = calls_.Link(name, new_name);
  if (error == 0) return;
  if (RefusesSecondName(error)) {
    Record(kCodeAdvancedFeatureUnavailable, error);
  } else {
    RecordMoveErrno(error, name, new_name);
  }
}

void FileOperations::ReplaceFile(const std::string& old_name, const std::string& new_name) {
  Begin();
  if (!AcceptName(old_name) || !AcceptName(new_name)) return;
  if (const int error = calls_.Rename(old_name, new_name)) {
    RecordMoveErrno(error, old_name, new_name);
  }
}

void FileOperations::CopyFile(const std::string& name, const FileIdentity& expected,
                              const std::string& new_name) {
  Begin();
  if (!AcceptName(name) || !AcceptName(new_name)) return;
  const int error = calls_.CopyFile(name, expected, new_name);
  if (error == ESTALE) {
    Record(SystemErrorCode(kFailureSharingViolation), error);
  } else if (error != 0) {
    RecordMoveErrno(error, name, new_name);
  }
}

void FileOperations::TestFileNotHeld(const std::string& name) {
  Begin();
  if (!AcceptName(name)) return;
  bool held = false;
  if (const int error = calls_.TestLocks(name, held)) {
    RecordErrno(error, name);
  } else if (held) {
    Record(SystemErrorCode(kFailureSharingViolation), EAGAIN);
  }
}

void FileOperations::SyncDirectoryOf(const std::string& name) {
  Begin();
  if (!AcceptName(name)) return;
  if (const int error = calls_.SyncDirectoryOf(name)) RecordErrno(error, name);
}

std::optional<FileIdentity> FileOperations::Identify(const std::string& name) {
  FileStatus status;
  if (calls_.Status(name, true, status) != 0) return std::nullopt;
  return status.identity;
}

}  // namespace dabrin
