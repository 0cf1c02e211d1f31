#include "files/composed_calls.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string_view>

#include "files/path_parts.h"

namespace dabrin {
namespace {

constexpr std::size_t kCompareBufferSize = 1 << 20;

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
bool HoldsRecordLock(FileCalls& calls, int fd) {
  struct flock lock = WholeFileWriteLock();
  if (calls.RecordLock(fd, F_OFD_GETLK, lock) != 0) {
    lock = WholeFileWriteLock();
    if (calls.RecordLock(fd, F_GETLK, lock) != 0) return false;
  }
  return lock.l_type != F_UNLCK;
}

// An exclusive flock fails at once while anyone else holds an flock lock of
// either kind; when it succeeds it is released at once. Where flock cannot
// be taken on a read-only descriptor (NFS makes it a record lock), the record
// lock test has already spoken.
bool HoldsFlockLock(FileCalls& calls, int fd) {
  const int error = calls.Flock(fd, LOCK_EX | LOCK_NB);
  if (error == 0) {
    calls.Flock(fd, LOCK_UN);
    return false;
  }
  return error == EWOULDBLOCK;
}

// An flock lock and a record lock over the whole file, so that a writer
// taking either kind waits; any lock another holds, of either kind, counts.
// A file system that takes no flock lock (NFS on a read-only descriptor) has
// the record lock alone.
// A write lock fails by itself where another holds a record lock of either
// kind; a read lock, on a descriptor that cannot take more, only where
// another holds a write lock, so there another's read lock is looked for.
int LockWhole(FileCalls& calls, int fd, bool writable) {
  if (calls.Flock(fd, LOCK_EX | LOCK_NB) == EWOULDBLOCK) return EWOULDBLOCK;
  if (!writable && HoldsRecordLock(calls, fd)) return EWOULDBLOCK;
  struct flock lock = WholeFileWriteLock();
  if (!writable) lock.l_type = F_RDLCK;
  int error = calls.RecordLock(fd, F_OFD_SETLK, lock);
  if (error == EINVAL) error = calls.RecordLock(fd, F_SETLK, lock);
  if (error == 0) return 0;
  return error == EACCES || error == EAGAIN ? EWOULDBLOCK : error;
}

// Where the file system has no rename that refuses to replace: a second name
// that cannot exist already, then the old name removed; without hard links
// too, a test just before the rename.
int LinkThenUnlink(FileCalls& calls, const std::string& name, const std::string& new_name) {
  if (const int error = calls.Link(name, new_name)) {
    if (!SecondNameRefused(error)) return error;
    FileStatus status;
    if (calls.Status(new_name, false, status) == 0) return EEXIST;
    return calls.Rename(name, new_name);
  }
  const int error = calls.Unlink(name);
  if (error != 0) calls.Unlink(new_name);
  return error;
}

// Asked of the file itself where statx does not tell.
bool ImmutableByItsFlags(FileCalls& calls, const std::string& name) {
  int fd = -1;
  if (calls.OpenForReading(name, fd) != 0) return false;
  int flags = 0;
  const bool fixed =
      calls.InodeFlags(fd, flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
  calls.Close(fd);
  return fixed;
}

bool Immutable(FileCalls& calls, const std::string& name, const FlaggedStatus& file) {
  return file.flags_known ? file.fixed : ImmutableByItsFlags(calls, name);
}

int ReadFull(FileCalls& calls, int fd, std::vector<char>& buffer, std::size_t& count) {
  count = 0;
  while (count < buffer.size()) {
    std::size_t got = 0;
    if (const int error = calls.Read(fd, buffer.data() + count, buffer.size() - count, got))
      return error;
    if (got == 0) break;
    count += got;
  }
  return 0;
}

int CompareOpenFiles(FileCalls& calls, int a, int b, bool& same) {
  std::vector<char> left(kCompareBufferSize), right(kCompareBufferSize);
  for (;;) {
    std::size_t left_count = 0, right_count = 0;
    if (const int error = ReadFull(calls, a, left, left_count)) return error;
    if (const int error = ReadFull(calls, b, right, right_count)) return error;
    same = left_count == right_count &&
           std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(left_count),
                      right.begin());
    if (!same || left_count < left.size()) return 0;
  }
}

// The key of a file in the lines of /proc/locks: the device as major:minor
// in hexadecimal and the inode in decimal.
std::string LocksKey(const FileIdentity& file) {
  char key[64];
  std::snprintf(key, sizeof key, " %02x:%02x:%lu ", major(file.device), minor(file.device),
                static_cast<unsigned long>(file.inode));
  return key;
}

int ReadProcLocks(FileCalls& calls, std::string& text) {
  int fd = -1;
  if (const int error = calls.OpenForReading("/proc/locks", fd)) return error;
  char buffer[64 * 1024];
  int error = 0;
  for (;;) {
    std::size_t count = 0;
    if ((error = calls.Read(fd, buffer, sizeof buffer, count)) != 0 || count == 0) break;
    text.append(buffer, count);
  }
  calls.Close(fd);
  return error;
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

// A list longer than the first look's buffer, in one of its own size.
int LongAttributeNames(FileCalls& calls, int fd, std::vector<std::string>& names) {
  std::size_t size = 0;
  if (const int error = calls.ListAttributes(fd, nullptr, 0, size)) return error;
  std::vector<char> list(size);
  std::size_t got = 0;
  if (const int error = calls.ListAttributes(fd, list.data(), list.size(), got)) return error;
  names = NamesIn(list.data(), got);
  return 0;
}

}  // namespace

bool SecondNameRefused(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
}

// On the file system of a block device a file deleted while open has no
// link left, so one that has a link keeps its name. NFS keeps a file deleted
// while open under a hidden name (".nfs..."), and its devices, like those of
// tmpfs, have no major number: there the name is looked at.
bool NameStillLeadsTo(FileCalls& calls, const std::string& path, int fd, FileStatus& open) {
  if (calls.StatusOf(fd, open) != 0) return false;
  if (major(open.identity.device) != 0) return open.links > 0;
  FileStatus named;
  return calls.Status(path, false, named) == 0 && named.identity.SameFile(open.identity);
}

int RenameNoReplace(FileCalls& calls, const std::string& name, const std::string& new_name) {
  const int error = calls.Renameat2(name, new_name, RENAME_NOREPLACE);
  if (error == EINVAL || error == ENOSYS) return LinkThenUnlink(calls, name, new_name);
  return error;
}

int Exchange(FileCalls& calls, const std::string& name, const std::string& other) {
  const int error = calls.Renameat2(name, other, RENAME_EXCHANGE);
  return error == ENOSYS || error == EOPNOTSUPP ? EINVAL : error;
}

int TestLocks(FileCalls& calls, const std::string& name, bool& held) {
  held = false;
  int fd = -1;
  if (const int error = calls.OpenForReading(name, fd)) return error;
  TestLocksOf(calls, fd, held);
  calls.Close(fd);
  return 0;
}

// One statx of the file tells all but the sticky bit, which only another
// user's file needs its directory looked at for.
int TestReplaceable(FileCalls& calls, const std::string& name) {
  FlaggedStatus file;
  if (const int error = calls.StatusWithFlags(name, file)) return error == ENOENT ? 0 : error;
  if (file.status.kind == FileKind::Directory) return EISDIR;
  const uid_t user = calls.ProcessUser();
  if (user != 0 && file.status.owner != user) {
    FileStatus folder;
    if (const int error = calls.Status(DirectoryOf(name), true, folder)) return error;
    if ((folder.mode & S_ISVTX) != 0 && folder.owner != user) return EPERM;
  }
  if (file.status.kind == FileKind::Regular && Immutable(calls, name, file)) return EPERM;
  return 0;
}

int CompareContents(FileCalls& calls, const std::string& name, const std::string& other,
                    bool& same) {
  same = false;
  int a = -1;
  int b = -1;
  if (const int error = calls.OpenForReading(name, a)) return error;
  if (const int error = calls.OpenForReading(other, b)) {
    calls.Close(a);
    return error;
  }
  const int error = CompareOpenFiles(calls, a, b, same);
  calls.Close(a);
  calls.Close(b);
  return error;
}

int SyncDirectoryOf(FileCalls& calls, const std::string& name) {
  int fd = -1;
  if (const int error = calls.Open(DirectoryOf(name), O_RDONLY | O_DIRECTORY | O_CLOEXEC, fd))
    return error;
  const int error = calls.Sync(fd);
  calls.Close(fd);
  return error == EINVAL || error == EROFS ? 0 : error;
}

int OpenLocked(FileCalls& calls, const std::string& name, int& fd, bool reading) {
  constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int error = 0;
  bool writable = !reading;
  if (writable) {
    error = calls.Open(name, O_RDWR | kFlags, fd);
    writable = error != EACCES && error != EROFS && error != ETXTBSY;
  }
  if (!writable) error = calls.Open(name, O_RDONLY | kFlags, fd);
  if (error != 0) return error;
  if ((error = LockWhole(calls, fd, writable)) != 0) {
    calls.Close(fd);
    fd = -1;
  }
  return error;
}

int OpenToLock(FileCalls& calls, const std::string& name, int& fd) {
  constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  const int error = calls.Open(name, O_RDWR | kFlags, fd);
  if (error != EACCES && error != EISDIR && error != ETXTBSY) return error;
  return calls.Open(name, O_RDONLY | kFlags, fd);
}

// Where O_TMPFILE is not known to the file system, a named file deleted at
// once.
int CreateTemporary(FileCalls& calls, const std::string& directory, int& fd) {
  const int error = calls.Open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, fd);
  if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) return error;
  std::string name = directory + "/dabrin-XXXXXX";
  if (const int created = calls.CreateUnique(name, fd)) return created;
  calls.Unlink(name);
  return 0;
}

int OpenLogForAppend(FileCalls& calls, const std::string& name, int& fd) {
  if (const int error = calls.OpenForAppend(name, fd)) return error;
  const int error = calls.SetStatusFlags(fd, O_APPEND);
  if (error == 0) return 0;
  calls.Close(fd);
  fd = -1;
  return error;
}

// Through the process's own descriptor table: a file no name leads to opens
// as well.
int ReopenForReading(FileCalls& calls, int fd, int& reopened) {
  return calls.OpenForReading("/proc/self/fd/" + std::to_string(fd), reopened);
}

int TestLocksOf(FileCalls& calls, int fd, bool& held) {
  held = HoldsRecordLock(calls, fd) || HoldsFlockLock(calls, fd);
  return 0;
}

// A read lease is granted only while nobody has the file open for writing,
// and is given back at once. A writer that opens the file in between breaks
// it, which is told by SIGURG, ignored, instead of SIGIO, which would end
// the run.
int TestOpenForWriting(FileCalls& calls, int fd, bool& open) {
  open = false;
  if (const int error = calls.SetLeaseSignal(fd, SIGURG)) return error;
  const int error = calls.SetLease(fd, F_RDLCK);
  if (error == 0) {
    calls.SetLease(fd, F_UNLCK);
    return 0;
  }
  if (error != EAGAIN) return error;
  open = true;
  return 0;
}

// Scans /proc/locks once for blocked requests ("->") on the files.
int LockWaiters(FileCalls& calls, const std::vector<FileIdentity>& files,
                std::vector<bool>& waiting) {
  waiting.assign(files.size(), false);
  if (files.empty()) return 0;
  std::string text;
  if (const int error = ReadProcLocks(calls, text)) return error;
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

int AttributeNames(FileCalls& calls, int fd, std::vector<std::string>& names) {
  names.clear();
  char list[16 * 1024];
  std::size_t size = 0;
  const int error = calls.ListAttributes(fd, list, sizeof list, size);
  if (error == 0) {
    names = NamesIn(list, size);
    return 0;
  }
  if (error == ENOTSUP) return 0;
  if (error != ERANGE) return error;
  return LongAttributeNames(calls, fd, names);
}

}  // namespace dabrin
