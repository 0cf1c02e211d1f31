#include "files/work_file_claim.h"

#include <cerrno>
#include <utility>

#include "files/composed_calls.h"
#include "files/file_error.h"

namespace dabrin {
namespace {

// Rounds of the work file's claim before it counts as a failure: each lost
// race with another run's cleanup costs one.
constexpr int kClaimRounds = 100;

void CloseDescriptor(FileCalls& calls, int& fd) {
  if (fd < 0) return;
  calls.Close(fd);
  fd = -1;
}

}  // namespace

WorkFileClaim::WorkFileClaim(FileCalls& calls, std::string path)
    : calls_(calls), path_(std::move(path)) {
  for (int round = 0; round < kClaimRounds && fd_ < 0; ++round)
    fd_ = ClaimRound();
  if (fd_ < 0) throw FileError(kCodePathFileAccessError, "creating " + path_);
}

WorkFileClaim::~WorkFileClaim() {
  CloseDescriptor(calls_, fd_);
  GiveUpName();
}

bool WorkFileClaim::NameLeadsTo(int fd, FileStatus& open) {
  FileStatus named;
  return calls_.Status(path_, false, named) == 0 && calls_.StatusOf(fd, open) == 0 &&
         named.identity.SameFile(open.identity);
}

bool WorkFileClaim::NameLeadsTo(const FileIdentity& file) {
  FileStatus named;
  return calls_.Status(path_, false, named) == 0 && named.identity.SameFile(file);
}

// Takes the lock of the file open as `fd`, which is closed when that fails:
// a lock held by anyone means another run is at work on the listing.
void WorkFileClaim::Lock(int fd) {
  const int error = calls_.LockExclusive(fd);
  if (error == 0) return;
  calls_.Close(fd);
  if (error == EWOULDBLOCK) throw WorkFileHeld();
  ThrowFileError(calls_, error, "creating", path_);
}

// One round of claiming the work file's name: the file this run creates and
// locks, or -1 when the round found a leftover to delete or lost a race and
// another round must follow.
int WorkFileClaim::ClaimRound() {
  int fd = -1;
  const int error = calls_.CreateNew(path_, fd);
  if (error == 0) {
    Lock(fd);
    if (NameStillLeadsTo(calls_, path_, fd, status_)) return fd;
    calls_.Close(fd);
    return -1;
  }
  if (error != EEXIST) ThrowFileError(calls_, error, "creating", path_);
  DeleteLeftover();
  return -1;
}

// A file of the work file's name is there: another run's, locked, or a
// leftover of a run that ended, which is deleted while locked, so that no run
// that opened it meanwhile can claim it.
void WorkFileClaim::DeleteLeftover() {
  int old = -1;
  if (const int error = OpenToLock(calls_, path_, old)) {
    if (error == ENOENT) return;  // gone meanwhile
    // Another run's previous listing, under the lease it reads it with.
    if (error == EWOULDBLOCK) throw WorkFileHeld();
    // A link or a special file is no run's work file.
    if (error != ELOOP && error != ENXIO) RefuseLeftover(error);
    const int unlinked = calls_.Unlink(path_);
    if (unlinked != 0 && unlinked != ENOENT) RefuseLeftover(unlinked);
    return;
  }
  Lock(old);
  FileStatus open;
  if (NameLeadsTo(old, open)) {
    const int unlinked = calls_.Unlink(path_);
    if (unlinked != 0 && unlinked != ENOENT) {
      calls_.Close(old);
      RefuseLeftover(unlinked);
    }
  }
  calls_.Close(old);
}

// A leftover the run may not open or delete: another user's, or a failure.
void WorkFileClaim::RefuseLeftover(int error) {
  FileStatus status;
  const bool denied = error == EACCES || error == EPERM;
  if (denied && calls_.Status(path_, false, status) == 0 && status.owner != calls_.ProcessUser())
    throw LeftByAnotherUser(path_);
  ThrowFileError(calls_, error, "creating", path_);
}

void WorkFileClaim::Close() {
  if (fd_ < 0) return;
  const int error = calls_.Close(fd_);
  fd_ = -1;
  if (error != 0) ThrowFileError(calls_, error, "closing", path_);
}

void WorkFileClaim::CloseQuietly() {
  CloseDescriptor(calls_, fd_);
}

void WorkFileClaim::ClaimNameAgain() {
  if (name_claim_fd_ >= 0) return;
  int fd = -1;
  if (calls_.CreateNew(path_, fd) != 0) return;
  if (calls_.LockExclusive(fd) != 0) {
    calls_.Close(fd);
    return;
  }
  name_claim_fd_ = fd;
}

void WorkFileClaim::GiveUpName() {
  if (name_claim_fd_ < 0) return;
  FileStatus open;
  if (NameLeadsTo(name_claim_fd_, open)) calls_.Unlink(path_);
  CloseDescriptor(calls_, name_claim_fd_);
}

// A file closed while waiting is this run's as long as its name leads to
// it as it was closed: another run deletes a file it finds unlocked.
void WorkFileClaim::Discard() {
  FileStatus open;
  if (fd_ >= 0 ? NameLeadsTo(fd_, open) : closed_as_ && NameLeadsToClosedFile())
    calls_.Unlink(path_);
  CloseDescriptor(calls_, fd_);
  closed_as_.reset();
  GiveUpName();
}

void WorkFileClaim::CloseWhileWaiting() {
  FileStatus open;
  if (fd_ < 0 || calls_.StatusOf(fd_, open) != 0) return;
  CloseDescriptor(calls_, fd_);
  closed_as_ = open.identity;
}

bool WorkFileClaim::NameLeadsToClosedFile() {
  FileStatus named;
  return calls_.Status(path_, false, named) == 0 && named.identity == *closed_as_;
}

void WorkFileClaim::OpenAgain(const FileIdentity& written) {
  if (!closed_as_) return;
  int fd = -1;
  const int error = calls_.Open(path_, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, fd);
  if (error == ENOENT || error == ELOOP) throw WorkFileHeld();
  if (error != 0) ThrowFileError(calls_, error, "opening", path_);
  Lock(fd);
  FileStatus open;
  if (!NameLeadsTo(fd, open) || open.identity != *closed_as_ ||
      open.identity.size != written.size) {
    calls_.Close(fd);
    throw WorkFileHeld();
  }
  fd_ = fd;
  closed_as_.reset();
}

}  // namespace dabrin
