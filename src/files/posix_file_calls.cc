#include <acl/libacl.h>
#include <attr/libattr.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "files/file_calls.h"
#include "files/path_parts.h"
#include "files/retrying.h"

namespace dabrin {

namespace {

std::int64_t Nanoseconds(const timespec& time) {
  constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  return std::int64_t{time.tv_sec} * kNanosecondsPerSecond + time.tv_nsec;
}

}  // namespace

FileIdentity IdentityOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, Nanoseconds(status.st_mtim),
          Nanoseconds(status.st_ctim)};
}

namespace {

constexpr std::size_t kCopyBufferSize = 1 << 20;

int ErrnoUnless(int result) {
  return result == 0 ? 0 : errno;
}

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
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

// Where the file system has no rename that refuses to replace: a second name
// that cannot exist already, then the old name removed; without hard links
// too, a test just before the rename.
int LinkThenUnlink(const std::string& name, const std::string& new_name) {
  if (Retrying([&] { return link(name.c_str(), new_name.c_str()); }) != 0) {
    const int error = errno;
    if (error != EPERM && error != EOPNOTSUPP && error != EMLINK) return error;
    struct stat status;
    if (lstat(new_name.c_str(), &status) == 0) return EEXIST;
    return ErrnoUnless(Retrying([&] { return std::rename(name.c_str(), new_name.c_str()); }));
  }
  if (Retrying([&] { return unlink(name.c_str()); }) == 0) return 0;
  const int error = errno;
  unlink(new_name.c_str());
  return error;
}

// Asked of the file itself where statx does not tell.
bool ImmutableByItsFlags(const std::string& name) {
  const int fd =
      Retrying([&] { return open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
  if (fd < 0) return false;
  int flags = 0;
  const bool fixed =
      ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
  close(fd);
  return fixed;
}

constexpr std::uint64_t kFixedAttributes = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;

bool Immutable(const std::string& name, const struct statx& file) {
  if ((file.stx_attributes_mask & kFixedAttributes) == kFixedAttributes)
    return (file.stx_attributes & kFixedAttributes) != 0;
  return ImmutableByItsFlags(name);
}

int ReadFull(int fd, std::vector<char>& buffer, std::size_t& count) {
  count = 0;
  while (count < buffer.size()) {
    const ssize_t got =
        Retrying([&] { return read(fd, buffer.data() + count, buffer.size() - count); });
    if (got < 0) return errno;
    if (got == 0) break;
    count += static_cast<std::size_t>(got);
  }
  return 0;
}

int CompareOpenFiles(int a, int b, bool& same) {
  std::vector<char> left(kCopyBufferSize), right(kCopyBufferSize);
  for (;;) {
    std::size_t left_count = 0, right_count = 0;
    if (const int error = ReadFull(a, left, left_count)) return error;
    if (const int error = ReadFull(b, right, right_count)) return error;
    same = left_count == right_count &&
           std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(left_count),
                      right.begin());
    if (!same || left_count < left.size()) return 0;
  }
}

FileStatus StatusFrom(const struct stat& st) {
  return {KindOf(st.st_mode), IdentityOf(st),     st.st_uid,
          st.st_gid,          st.st_mode & 07777, st.st_nlink};
}

// An flock lock and a record lock over the whole file, so that a writer
// taking either kind waits; any lock another holds, of either kind, counts.
// A file system that takes no flock lock (NFS on a read-only descriptor) has
// the record lock alone.
// A write lock fails by itself where another holds a record lock of either
// kind; a read lock, on a descriptor that cannot take more, only where
// another holds a write lock, so there another's read lock is looked for.
int LockWhole(int fd, bool writable) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return EWOULDBLOCK;
  if (!writable && HoldsRecordLock(fd)) return EWOULDBLOCK;
  struct flock lock = WholeFileWriteLock();
  if (!writable) lock.l_type = F_RDLCK;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  if (errno == EINVAL && fcntl(fd, F_SETLK, &lock) == 0) return 0;
  return errno == EACCES || errno == EAGAIN ? EWOULDBLOCK : errno;
}

// The key of a file in the lines of /proc/locks: the device as major:minor
// in hexadecimal and the inode in decimal.
std::string LocksKey(const FileIdentity& file) {
  char key[64];
  std::snprintf(key, sizeof key, " %02x:%02x:%lu ", major(file.device), minor(file.device),
                static_cast<unsigned long>(file.inode));
  return key;
}

int ReadProcLocks(std::string& text) {
  const int fd = Retrying([] { return open("/proc/locks", O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return errno;
  char buffer[64 * 1024];
  ssize_t count;
  while ((count = Retrying([&] { return read(fd, buffer, sizeof buffer); })) > 0)
    text.append(buffer, static_cast<std::size_t>(count));
  const int error = count < 0 ? errno : 0;
  close(fd);
  return error;
}

// Scans /proc/locks once for blocked requests ("->") on the files.
int BlockedRequestsOn(const std::vector<FileIdentity>& files, std::vector<bool>& waiting) {
  waiting.assign(files.size(), false);
  if (files.empty()) return 0;
  std::string text;
  if (const int error = ReadProcLocks(text)) return error;
  std::vector<std::string> keys;
  for (const FileIdentity& file : files)
    keys.push_back(LocksKey(file));
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    if (line.find(" -> ") != std::string_view::npos) {
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (line.find(keys[i]) != std::string_view::npos) waiting[i] = true;
    }
    start = end + 1;
  }
  return 0;
}

// The names of the extended attributes in the list flistxattr gives.
std::vector<std::string> NamesIn(const char* list, std::size_t size) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < size;) {
    const std::string name(list + at);
    at += name.size() + 1;
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

class Posix : public FileCalls {
 public:
  uid_t ProcessUser() override { return geteuid(); }

  int Status(const std::string& name, bool follow_links, FileStatus& status) override {
    struct stat st;
    const int result =
        Retrying([&] { return follow_links ? stat(name.c_str(), &st) : lstat(name.c_str(), &st); });
    if (result != 0) {
      status = {};
      return errno;
    }
    status = StatusFrom(st);
    return 0;
  }

  int Unlink(const std::string& name) override {
    return ErrnoUnless(Retrying([&] { return unlink(name.c_str()); }));
  }

  int RenameNoReplace(const std::string& name, const std::string& new_name) override {
    const auto rename = [&] {
      return renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, new_name.c_str(), RENAME_NOREPLACE);
    };
    if (Retrying(rename) == 0) return 0;
    const int error = errno;
    if (error == EINVAL || error == ENOSYS) return LinkThenUnlink(name, new_name);
    return error;
  }

  int Rename(const std::string& name, const std::string& new_name) override {
    return ErrnoUnless(Retrying([&] { return std::rename(name.c_str(), new_name.c_str()); }));
  }

  int Exchange(const std::string& name, const std::string& other) override {
    const auto exchange = [&] {
      return renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    };
    if (Retrying(exchange) == 0) return 0;
    return errno == ENOSYS || errno == EOPNOTSUPP ? EINVAL : errno;
  }

  int Link(const std::string& name, const std::string& new_name) override {
    return ErrnoUnless(Retrying([&] { return link(name.c_str(), new_name.c_str()); }));
  }

  int TestLocks(const std::string& name, bool& held) override {
    held = false;
    const int fd =
        Retrying([&] { return open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (fd < 0) return errno;
    TestLocksOf(fd, held);
    close(fd);
    return 0;
  }

  int TestLocksOf(int fd, bool& held) override {
    held = HoldsRecordLock(fd) || HoldsFlockLock(fd);
    return 0;
  }

  // A read lease is granted only while nobody has the file open for writing,
  // and is given back at once. A writer that opens the file in between
  // breaks it, which is told by SIGURG, ignored, instead of SIGIO, which
  // would end the run.
  int TestOpenForWriting(int fd, bool& open) override {
    open = false;
    if (fcntl(fd, F_SETSIG, SIGURG) != 0) return errno;
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      fcntl(fd, F_SETLEASE, F_UNLCK);
      return 0;
    }
    if (errno != EAGAIN) return errno;
    open = true;
    return 0;
  }

  // One statx of the file tells all but the sticky bit, which only another
  // user's file needs its directory looked at for.
  int TestReplaceable(const std::string& name) override {
    struct statx file;
    const int request = STATX_TYPE | STATX_UID;
    const auto look = [&] {
      return statx(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW, request, &file);
    };
    if (Retrying(look) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(file.stx_mode)) return EISDIR;
    const uid_t user = geteuid();
    if (user != 0 && file.stx_uid != user) {
      struct stat folder;
      if (stat(DirectoryOf(name).c_str(), &folder) != 0) return errno;
      if ((folder.st_mode & S_ISVTX) != 0 && folder.st_uid != user) return EPERM;
    }
    if (S_ISREG(file.stx_mode) && Immutable(name, file)) return EPERM;
    return 0;
  }

  int CompareContents(const std::string& name, const std::string& other, bool& same) override {
    same = false;
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int a = Retrying([&] { return open(name.c_str(), kFlags); });
    if (a < 0) return errno;
    const int b = Retrying([&] { return open(other.c_str(), kFlags); });
    if (b < 0) {
      const int error = errno;
      close(a);
      return error;
    }
    const int error = CompareOpenFiles(a, b, same);
    close(a);
    close(b);
    return error;
  }

  int SyncDirectoryOf(const std::string& name) override {
    const std::string directory = DirectoryOf(name);
    const int fd =
        Retrying([&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return errno;
    const int result = Retrying([&] { return fsync(fd); });
    const int error = errno;
    close(fd);
    if (result == 0 || error == EINVAL || error == EROFS) return 0;
    return error;
  }

  int ResolvePath(const std::string& name, std::string& resolved) override {
    char path[PATH_MAX];
    if (realpath(name.c_str(), path) == nullptr) return errno;
    resolved = path;
    return 0;
  }

  int ListDirectory(const std::string& directory, std::vector<std::string>& names) override {
    names.clear();
    DIR* entries = opendir(directory.c_str());
    if (entries == nullptr) return errno;
    errno = 0;
    while (const dirent* entry = readdir(entries)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int error = errno;
    closedir(entries);
    return error;
  }

  int OpenForReading(const std::string& name, int& fd) override {
    return Opened(Retrying([&] { return open(name.c_str(), kReading); }), fd);
  }

  int CreateNew(const std::string& name, int& fd) override {
    constexpr int kCreate = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
    return Opened(Retrying([&] { return open(name.c_str(), kCreate, 0600); }), fd);
  }

  int OpenForAppend(const std::string& name, int& fd) override {
    constexpr int kAppend =
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    return Opened(Retrying([&] { return open(name.c_str(), kAppend, 0600); }), fd);
  }

  // Where O_TMPFILE is not known to the file system, a named file deleted at
  // once.
  int CreateTemporary(const std::string& directory, int& fd) override {
    fd = Retrying([&] { return open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
    if (fd >= 0) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    std::string name = directory + "/dabrin-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    unlink(name.c_str());
    return 0;
  }

  // Through the process's own descriptor table: a file no name leads to
  // opens as well.
  int ReopenForReading(int fd, int& reopened) override {
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    return Opened(Retrying([&] { return open(own.c_str(), kReading); }), reopened);
  }

  int OpenLocked(const std::string& name, int& fd) override {
    constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    bool writable = true;
    fd = Retrying([&] { return open(name.c_str(), O_RDWR | kFlags); });
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
      writable = false;
      fd = Retrying([&] { return open(name.c_str(), O_RDONLY | kFlags); });
    }
    if (fd < 0) return errno;
    const int error = LockWhole(fd, writable);
    if (error != 0) {
      close(fd);
      fd = -1;
    }
    return error;
  }

  int LockWaiters(const std::vector<FileIdentity>& files, std::vector<bool>& waiting) override {
    return BlockedRequestsOn(files, waiting);
  }

  int OpenToLock(const std::string& name, int& fd) override {
    constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    fd = Retrying([&] { return open(name.c_str(), O_RDWR | kFlags); });
    if (fd >= 0) return 0;
    if (errno != EACCES && errno != EISDIR && errno != ETXTBSY) return errno;
    return Opened(Retrying([&] { return open(name.c_str(), O_RDONLY | kFlags); }), fd);
  }

  int Close(int fd) override {
    // After EINTR the descriptor is closed all the same on this host.
    if (close(fd) == 0 || errno == EINTR) return 0;
    return errno;
  }

  int StatusOf(int fd, FileStatus& status) override {
    struct stat st;
    if (Retrying([&] { return fstat(fd, &st); }) != 0) {
      status = {};
      return errno;
    }
    status = StatusFrom(st);
    return 0;
  }

  int Read(int fd, char* buffer, std::size_t size, std::size_t& count) override {
    return Counted(Retrying([&] { return read(fd, buffer, size); }), count);
  }

  int ReadAt(int fd, std::uint64_t offset, char* buffer, std::size_t size,
             std::size_t& count) override {
    return Counted(Retrying([&] { return pread(fd, buffer, size, static_cast<off_t>(offset)); }),
                   count);
  }

  int WriteAt(int fd, std::uint64_t offset, const char* data, std::size_t size,
              std::size_t& count) override {
    return Counted(Retrying([&] { return pwrite(fd, data, size, static_cast<off_t>(offset)); }),
                   count);
  }

  int Write(int fd, const char* data, std::size_t size, std::size_t& count) override {
    return Counted(Retrying([&] { return write(fd, data, size); }), count);
  }

  int Truncate(int fd) override {
    if (Retrying([&] { return ftruncate(fd, 0); }) != 0) return errno;
    return lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
  }

  int LockExclusive(int fd) override {
    return ErrnoUnless(Retrying([&] { return flock(fd, LOCK_EX | LOCK_NB); }));
  }

  int Sync(int fd) override {
    return ErrnoUnless(Retrying([&] { return fsync(fd); }));
  }

  int SyncData(int fd) override {
    return ErrnoUnless(Retrying([&] { return fdatasync(fd); }));
  }

  void StartWriteback(int fd, std::uint64_t offset, std::uint64_t size) override {
    sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size),
                    SYNC_FILE_RANGE_WRITE);
  }

  void AdviseSequential(int fd) override { posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

  int AttributeNames(int fd, std::vector<std::string>& names) override {
    names.clear();
    char list[16 * 1024];
    const ssize_t size = Retrying([&] { return flistxattr(fd, list, sizeof list); });
    if (size >= 0) {
      names = NamesIn(list, static_cast<std::size_t>(size));
      return 0;
    }
    if (errno == ENOTSUP) return 0;
    if (errno != ERANGE) return errno;
    return LongAttributeNames(fd, names);
  }

  int SetOwner(int fd, uid_t owner, gid_t group) override {
    return ErrnoUnless(Retrying([&] { return fchown(fd, owner, group); }));
  }

  int SetMode(int fd, mode_t mode) override {
    return ErrnoUnless(Retrying([&] { return fchmod(fd, mode); }));
  }

  int CopyAcl(const std::string& from_name, int from_fd, const std::string& to_name,
              int to_fd) override {
    return ErrnoUnless(perm_copy_fd(from_name.c_str(), from_fd, to_name.c_str(), to_fd, nullptr));
  }

  // ACLs are copied by CopyAcl: attr_copy_fd's own rules leave them out.
  void CopyOtherAttributes(const std::string& from_name, int from_fd, const std::string& to_name,
                           int to_fd) override {
    attr_copy_fd(from_name.c_str(), from_fd, to_name.c_str(), to_fd, nullptr, nullptr);
  }
  int SetAttribute(const std::string& name, const std::string& attribute,
                   const std::string& value) override {
    return ErrnoUnless(Retrying(
        [&] { return lsetxattr(name.c_str(), attribute.c_str(), value.data(), value.size(), 0); }));
  }
  // An attribute of this program's is a few bytes; a longer one is no record of its own.
  int GetAttribute(const std::string& name, const std::string& attribute,
                   std::string& value) override {
    char text[256];
    const ssize_t size =
        Retrying([&] { return lgetxattr(name.c_str(), attribute.c_str(), text, sizeof text); });
    if (size < 0) return errno;
    value.assign(text, static_cast<std::size_t>(size));
    return 0;
  }

 private:
  static constexpr int kReading = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

  static int Opened(int result, int& fd) {
    fd = result;
    return result >= 0 ? 0 : errno;
  }

  static int Counted(ssize_t result, std::size_t& count) {
    count = result > 0 ? static_cast<std::size_t>(result) : 0;
    return result >= 0 ? 0 : errno;
  }

  // A list longer than the first look's buffer, in one of its own size.
  static int LongAttributeNames(int fd, std::vector<std::string>& names) {
    const ssize_t size = Retrying([&] { return flistxattr(fd, nullptr, 0); });
    if (size < 0) return errno;
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t got = Retrying([&] { return flistxattr(fd, list.data(), list.size()); });
    if (got < 0) return errno;
    names = NamesIn(list.data(), static_cast<std::size_t>(got));
    return 0;
  }
};

}  // namespace

FileCalls& PosixFileCalls() {
  static Posix calls;
  return calls;
}

}  // namespace dabrin
