#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace dabrin {

// The locks another program may hold on the listing: an exclusive or shared
// flock lock, a read lock on a few bytes of it (an open-file-description
// record lock, so that this process's own test sees it as another's), or a
// process-associated write lock on its first bytes, as fcntl(F_SETLK) takes
// it (seen as another's only by another process, such as dabrin itself).
enum class LockKind { Flock, SharedFlock, RecordLock, PosixWriteLock };

// A lock on a file held through a descriptor of its own, as the board
// software holds the listing, until Release or the end of its scope.
class HeldLock {
 public:
  explicit HeldLock(const std::filesystem::path& path, LockKind kind = LockKind::Flock)
      : fd_(open(path.c_str(),
                 (kind == LockKind::PosixWriteLock ? O_RDWR : O_RDONLY) | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    struct flock lock = {};
    lock.l_whence = SEEK_SET;
    switch (kind) {
      case LockKind::Flock:
      case LockKind::SharedFlock:
        EXPECT_EQ(0, flock(fd_, kind == LockKind::Flock ? LOCK_EX : LOCK_SH));
        break;
      case LockKind::RecordLock:
        lock.l_type = F_RDLCK;
        lock.l_start = 2;
        lock.l_len = 3;
        EXPECT_EQ(0, fcntl(fd_, F_OFD_SETLK, &lock));
        break;
      case LockKind::PosixWriteLock:
        lock.l_type = F_WRLCK;
        lock.l_len = 100;
        EXPECT_EQ(0, fcntl(fd_, F_SETLK, &lock));
        break;
    }
  }
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace dabrin
