#include "files/listing_file_locks.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "files/composed_calls.h"
#include "files/file_error.h"
#include "files/work_file_claim.h"

namespace dabrin {
namespace {

// Rounds of taking one lock before it counts as a failure: each lost race
// with a run that deletes its lock file costs one.
constexpr int kLockRounds = 100;

// A lock file made by this run; others open it for reading to lock it.
constexpr mode_t kReadableByAll = 0644;

constexpr int kOpenForLocking = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

std::string LockFileName(const std::string& directory, const FileIdentity& file) {
  return directory + "/dabrin." + std::to_string(file.device) + "." + std::to_string(file.inode) +
         ".lock";
}

// The regular files that `names` lead to, each once, in the order named;
// the first name's status is `first` where that is given.
std::vector<FileIdentity> FilesOf(FileCalls& calls, const std::vector<std::string>& names,
                                  const std::optional<FileStatus>& first = std::nullopt) {
  std::vector<FileIdentity> files;
  for (const std::string& name : names) {
    FileStatus status;
    if (first && &name == &names.front()) {
      status = *first;
    } else if (calls.Status(name, true, status) != 0) {
      continue;
    }
    if (status.kind != FileKind::Regular) continue;
    const auto same = [&](const FileIdentity& known) { return known.SameFile(status.identity); };
    if (std::none_of(files.begin(), files.end(), same)) files.push_back(status.identity);
  }
  return files;
}

bool SameFiles(const std::vector<FileIdentity>& files, const std::vector<FileIdentity>& others) {
  return std::equal(files.begin(), files.end(), others.begin(), others.end(),
                    [](const FileIdentity& a, const FileIdentity& b) { return a.SameFile(b); });
}

// A lock file this run may not use: another user's, which only its owner may
// remove, or one of its own that cannot be opened or is no regular file.
[[noreturn]] void RefuseLockFile(FileCalls& calls, const std::string& path, int error) {
  FileStatus status;
  if (calls.Status(path, false, status) == 0 && status.owner != calls.ProcessUser())
    throw LeftByAnotherUser(path);
  if (error == 0) throw FileError(kCodePathFileAccessError, "opening " + path);
  ThrowFileError(calls, error, "opening", path);
}

}  // namespace

ListingFileLocks::~ListingFileLocks() {
  GiveUp();
}

void ListingFileLocks::Take(const std::vector<std::string>& names,
                            const std::optional<FileStatus>& first) {
  if (calls_.LockDirectory().empty()) return;
  for (int look = 0; look < 2; ++look) {
    const std::vector<FileIdentity> files =
        FilesOf(calls_, names, look == 0 ? first : std::nullopt);
    for (const FileIdentity& file : files)
      Cover(file);
    if (SameFiles(files, FilesOf(calls_, names))) return;
    GiveUp();
  }
  throw WorkFileHeld();
}

void ListingFileLocks::Cover(const FileIdentity& file) {
  const auto same = [&](const Lock& lock) { return lock.file.SameFile(file); };
  if (std::any_of(locks_.begin(), locks_.end(), same)) return;
  const std::string directory = calls_.LockDirectory();
  if (directory.empty()) return;
  const std::string path = LockFileName(directory, file);
  for (int round = 0; round < kLockRounds; ++round) {
    int fd = -1;
    const Opening opening = OpenLockFile(path, fd);
    if (opening == Opening::NoDirectory) return;
    if (opening == Opening::Gone) continue;
    if (const int error = calls_.LockExclusive(fd)) {
      calls_.Close(fd);
      if (error == EWOULDBLOCK) throw WorkFileHeld();
      ThrowFileError(calls_, error, "locking", path);
    }
    FileStatus open;
    if (NameStillLeadsTo(calls_, path, fd, open)) {
      // A umask that took the others' reading away is undone, so that
      // another user's run can open the lock file to lock it.
      if (opening == Opening::Created && (open.mode & 07777) != kReadableByAll)
        calls_.SetMode(fd, kReadableByAll);
      locks_.push_back({file, path, fd});
      return;
    }
    calls_.Close(fd);
  }
  throw FileError(kCodePathFileAccessError, "creating " + path);
}

// A directory that is missing, or where this run may make nothing and finds
// no lock file it may open, keeps no locks: the run goes on without one.
ListingFileLocks::Opening ListingFileLocks::OpenLockFile(const std::string& path, int& fd) {
  const int created = calls_.CreateNewReadable(path, fd);
  if (created == 0) return Opening::Created;
  if (created == ENOENT || created == ENOTDIR) return Opening::NoDirectory;
  const bool not_writable = created == EACCES || created == EPERM || created == EROFS;
  if (created != EEXIST && !not_writable) ThrowFileError(calls_, created, "creating", path);
  const int opened = calls_.Open(path, kOpenForLocking, fd);
  if (opened == ENOENT) return not_writable ? Opening::NoDirectory : Opening::Gone;
  if (not_writable && (opened == EACCES || opened == EPERM)) return Opening::NoDirectory;
  if (opened != 0) RefuseLockFile(calls_, path, opened);
  FileStatus status;
  if (calls_.StatusOf(fd, status) == 0 && status.kind == FileKind::Regular) return Opening::Opened;
  calls_.Close(fd);
  RefuseLockFile(calls_, path, 0);
}

void ListingFileLocks::Release(const FileIdentity& file) {
  const auto same = [&](const Lock& lock) { return lock.file.SameFile(file); };
  const auto lock = std::find_if(locks_.begin(), locks_.end(), same);
  if (lock == locks_.end()) return;
  calls_.Unlink(lock->path);
  calls_.Close(lock->fd);
  locks_.erase(lock);
}

// The lock file goes while it is still locked: only the holder of its lock
// deletes it, and a run that opened it meanwhile finds, once it has the lock,
// that the name no longer leads to it. Another user's, which the sticky bit
// keeps, stays.
void ListingFileLocks::GiveUp() {
  for (const Lock& lock : locks_) {
    calls_.Unlink(lock.path);
    calls_.Close(lock.fd);
  }
  locks_.clear();
}

}  // namespace dabrin
