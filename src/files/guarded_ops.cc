/*
 * Runs file operations on names through FileCalls and turns a failed call's errno into a code kept
 * in one record per object. An operation first clears that record and checks its names, then makes
 * its calls; a failure on one name goes through RecordErrno, a failure on two through
 * RecordMoveErrno. A caller must therefore read the record before starting the next operation. The
 * plain queries, such as Identify and SameContents, leave the record alone and answer a failed
 * call with the cautious result.
 */
#include "files/guarded_ops.h"

#include <cerrno>
#include <vector>

#include "files/composed_calls.h"
#include "files/file_attributes.h"
#include "files/path_parts.h"

namespace dabrin {
namespace {

// Failure numbers, not the codes callers see: SystemErrorCode turns 2 into 53, 3 into 76, 19 into
// 64, 20 into 58 and 31 into 86.
constexpr int kFailureFileNotFound = 2;
constexpr int kFailurePathNotFound = 3;
constexpr int kFailureAccessDenied = 5;
constexpr int kFailureNoMoreFiles = 18;
constexpr int kFailureBadName = 19;
constexpr int kFailureExists = 20;
constexpr int kFailureSharingViolation = 31;

// A backup copy is read and written in pieces of this size, a stop asked
// for before each.
constexpr std::size_t kCopyPiece = 1 << 20;

}  // namespace

// A name handed to the system must not be empty, and must not hold a NUL
// byte, which would silently cut it to another name.
bool FileOperations::AcceptName(const std::string& name) {
  if (!name.empty() && name.find('\0') == std::string::npos) return true;
  Record(SystemErrorCode(kFailureBadName), EINVAL);
  return false;
}

// Looks at the name itself, so a link whose target is gone still counts as an entry. A look that
// fails for another reason than a missing name also gives false.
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

// ENOENT alone does not tell a missing file from a missing directory, so only that errno costs a
// second look at the file system.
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
  // The old name is examined before the new one. With the old file present, ENOENT points to the
  // new name's directory: moving A to NODIR/B records 76.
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
    // A missing file in an existing directory is an ordinary "no", so the record stays clear; a
    // caller tells it from a failed look by FileOpFailed.
    if (error != ENOENT || MissingFailure(name) != kFailureFileNotFound) RecordErrno(error, name);
    return false;
  }
  // The status followed links, so a link to a directory ends up below, recorded as 53 like a
  // missing file.
  if (status.kind == FileKind::Regular) return true;
  Record(SystemErrorCode(kFailureNoMoreFiles), ENOENT);
  return false;
}

void FileOperations::EraseFile(const std::string& name) {
  Begin();
  if (!AcceptName(name)) return;
  if (const int error = calls_.Unlink(name)) RecordErrno(error, name);
}

void FileOperations::EraseFileIfPresent(const std::string& name) {
  Begin();
  if (!AcceptName(name)) return;
  const int error = calls_.Unlink(name);
  if (error != 0 && error != ENOENT) RecordErrno(error, name);
}

void FileOperations::RenameFile(const std::string& old_name, const std::string& new_name) {
  Begin();
  if (!AcceptName(old_name) || !AcceptName(new_name)) return;
  const int error = RenameNoReplace(calls_, old_name, new_name);
  if (error == 0) return;
  // A refused rename may hide the fact that the new name is taken, so an access failure becomes 58
  // when an entry is there.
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
  // Must come before the general mapping, which would record a refused second name under its
  // errno's ordinary code instead of 73.
  if (SecondNameRefused(error)) {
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

void FileOperations::ExchangeFiles(const std::string& name, const std::string& other) {
  Begin();
  if (!AcceptName(name) || !AcceptName(other)) return;
  const int error = Exchange(calls_, name, other);
  if (error == EINVAL) {
    Record(kCodeAdvancedFeatureUnavailable, error);
  } else if (error != 0) {
    RecordMoveErrno(error, name, other);
  }
}

void FileOperations::CopyFile(const std::string& name, const FileIdentity& expected,
                              const std::string& new_name, const std::function<void()>& stop) {
  Begin();
  if (!AcceptName(name) || !AcceptName(new_name)) return;
  int from = -1;
  int to = -1;
  int error = calls_.OpenForReading(name, from);
  // When the new name cannot be created, only the source is closed. Nothing is unlinked, since a
  // file already at that name is not this copy's.
  if (error == 0 && (error = calls_.CreateNew(new_name, to)) != 0) calls_.Close(from);
  if (error != 0) {
    RecordMoveErrno(error, name, new_name);
    return;
  }
  try {
    error = CopyOpenFile(expected, from, to, stop);
  } catch (...) {
    // An exception from `stop` passes through here: both descriptors are given back and the
    // partial copy is deleted before it goes on to the caller.
    calls_.Close(to);
    calls_.Close(from);
    calls_.Unlink(new_name);
    throw;
  }
  // Attributes go on before the sync, so that the sync covers them as well as the bytes.
  if (error == 0) error = CopyAttributesOf(name, from, new_name, to);
  if (error == 0) error = calls_.Sync(to);
  // The copy is the file as it was only if nobody wrote it meanwhile.
  FileStatus status;
  if (error == 0 && (error = calls_.StatusOf(from, status)) == 0 && status.identity != expected)
    error = ESTALE;
  // Closing can report a failure too, and then the copy is not kept; an earlier error takes
  // precedence over it.
  const int closed = calls_.Close(to);
  if (error == 0) error = closed;
  calls_.Close(from);
  if (error == 0) return;
  calls_.Unlink(new_name);
  if (error == ESTALE) {
    Record(SystemErrorCode(kFailureSharingViolation), error);
  } else {
    RecordMoveErrno(error, name, new_name);
  }
}

int FileOperations::CopyOpenFile(const FileIdentity& expected, int from, int to,
                                 const std::function<void()>& stop) {
  FileStatus status;
  if (const int error = calls_.StatusOf(from, status)) return error;
  // Checked on the open descriptor, so a file put in place of `name` before the open is noticed.
  // ESTALE marks the mismatch, which CopyFile records as 86.
  if (status.identity != expected) return ESTALE;
  std::vector<char> piece(kCopyPiece);
  for (;;) {
    // Also asked before the read that finds the end: with full reads, a file of 2.5 MiB asks four
    // times.
    stop();
    std::size_t count = 0;
    if (const int error = calls_.Read(from, piece.data(), piece.size(), count)) return error;
    if (count == 0) return 0;
    if (const int error = WriteWhole(calls_, to, piece.data(), count)) return error;
  }
}

int FileOperations::CopyAttributesOf(const std::string& name, int from, const std::string& new_name,
                                     int to) {
  FileStatus from_status, to_status;
  if (const int error = calls_.StatusOf(from, from_status)) return error;
  if (const int error = calls_.StatusOf(to, to_status)) return error;
  // The result is ignored, since an attribute the host refuses does not fail the copy; only a
  // failed status call does.
  CopyFileAttributes(calls_, {name, from, from_status}, {new_name, to, to_status});
  return 0;
}

int FileOperations::HoldFile(const std::string& name, bool reading) {
  Begin();
  if (!AcceptName(name)) return -1;
  int fd = -1;
  const int error = OpenLocked(calls_, name, fd, reading);
  // The caller now owns the descriptor and its locks, and must give it back through Close.
  if (error == 0) return fd;
  if (error == EWOULDBLOCK) {
    Record(SystemErrorCode(kFailureSharingViolation), EAGAIN);
  } else {
    RecordErrno(error, name);
  }
  return -1;
}

void FileOperations::TestFileNotHeld(const std::string& name) {
  Begin();
  if (!AcceptName(name)) return;
  bool held = false;
  if (const int error = TestLocks(calls_, name, held)) {
    RecordErrno(error, name);
  } else if (held) {
    Record(SystemErrorCode(kFailureSharingViolation), EAGAIN);
  }
}

void FileOperations::SyncDirectoryOf(const std::string& name) {
  Begin();
  if (!AcceptName(name)) return;
  // The qualifier is needed: inside the class the bare name finds this member, not the free
  // function.
  if (const int error = dabrin::SyncDirectoryOf(calls_, name)) RecordErrno(error, name);
}

bool FileOperations::Replaceable(const std::string& name) {
  return TestReplaceable(calls_, name) == 0;
}

std::vector<bool> FileOperations::LockWaitedFor(const std::vector<FileIdentity>& files) {
  std::vector<bool> waiting;
  // On failure a partly filled answer is replaced by one false per file, so the result still
  // matches `files` index by index.
  if (LockWaiters(calls_, files, waiting) != 0) waiting.assign(files.size(), false);
  return waiting;
}

bool FileOperations::SameContents(const std::string& name, const std::string& other) {
  bool same = false;
  // A file that cannot be read counts as different, so true means the comparison was really
  // completed.
  return CompareContents(calls_, name, other, same) == 0 && same;
}

std::optional<FileIdentity> FileOperations::Identify(const std::string& name) {
  FileStatus status;
  if (calls_.Status(name, true, status) != 0) return std::nullopt;
  return status.identity;
}

}  // namespace dabrin
