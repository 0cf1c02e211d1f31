/*
 * Carries out the FileCalls interface with Linux system calls and the ACL and attribute libraries.
 * A call that can report failure returns 0 or the errno value, so that later calls cannot
 * overwrite the reason, and hands its result back through a reference. Three small helpers turn
 * the system's return values into that form: one for calls that give 0, one for descriptors and
 * one for byte counts. Hints to the kernel and the copying of extra attributes report nothing. The
 * class keeps no state, so one object serves every caller.
 */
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
#include <cstdlib>
#include <string_view>
#include <vector>

#include "files/file_calls.h"
#include "files/path_parts.h"
#include "files/retrying.h"

namespace dabrin {

namespace {

// The seconds are widened to 64 bits before the multiplication; 1 s and 500,000,000 ns give
// 1,500,000,000.
std::int64_t Nanoseconds(const timespec& time) {
  constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  return std::int64_t{time.tv_sec} * kNanosecondsPerSecond + time.tv_nsec;
}

}  // namespace

// Size and both times go in beside device and inode, so that a file rewritten in place can be told
// from what it was, not only one replaced by another.
FileIdentity IdentityOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, Nanoseconds(status.st_mtim),
          Nanoseconds(status.st_ctim)};
}

namespace {

// Only for calls whose success is exactly 0. The argument is the call itself, so errno is read
// before anything else can change it.
int ErrnoUnless(int result) {
  return result == 0 ? 0 : errno;
}

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}

// The type bits go to the kind and only the permission, setuid, setgid and sticky bits stay in the
// mode: 0100644 becomes Regular and 0644.
FileStatus StatusFrom(const struct stat& st) {
  return {KindOf(st.st_mode), IdentityOf(st),     st.st_uid,
          st.st_gid,          st.st_mode & 07777, st.st_nlink};
}

// Either attribute keeps a file from being renamed, deleted or replaced, even by its owner.
constexpr std::uint64_t kFixedAttributes = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;

std::int64_t Nanoseconds(const statx_timestamp& time) {
  constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  return std::int64_t{time.tv_sec} * kNanosecondsPerSecond + time.tv_nsec;
}

FlaggedStatus FlaggedStatusFrom(const struct statx& st) {
  FlaggedStatus flagged;
  FileStatus& status = flagged.status;
  status.kind = KindOf(st.stx_mode);
  // statx gives the device in two halves; makedev joins them into the form st_dev has, so that
  // identities from either call compare alike.
  status.identity = {makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino,
                     static_cast<off_t>(st.stx_size), Nanoseconds(st.stx_mtime),
                     Nanoseconds(st.stx_ctime)};
  status.owner = st.stx_uid;
  status.group = st.stx_gid;
  status.mode = st.stx_mode & 07777;
  status.links = st.stx_nlink;
  // A file system that does not report an attribute leaves its mask bit clear, and a clear
  // attribute then says nothing. Both mask bits are needed before a false `fixed` can be relied
  // on, while one attribute set is enough to make it true.
  flagged.flags_known = (st.stx_attributes_mask & kFixedAttributes) == kFixedAttributes;
  flagged.fixed = (st.stx_attributes & kFixedAttributes) != 0;
  return flagged;
}

class Posix : public FileCalls {
 public:
  uid_t ProcessUser() override { return geteuid(); }

  // The variable only moves the lock files: nothing but an empty file of a
  // lock's own name is ever made or deleted there.
  std::string LockDirectory() override {
    // An empty variable counts as unset, so the result is never empty here; ListingFileLocks then
    // goes without a lock only where the directory turns out to be missing or unusable.
    const char* directory = std::getenv("DABRIN_LOCK_DIR");
    return directory != nullptr && *directory != '\0' ? directory : "/run/lock";
  }

  int Status(const std::string& name, bool follow_links, FileStatus& status) override {
    struct stat st;
    const int result =
        Retrying([&] { return follow_links ? stat(name.c_str(), &st) : lstat(name.c_str(), &st); });
    // The status is cleared so that no caller acts on an earlier file's values. errno is read
    // after that, so the clearing must stay free of calls that could set it.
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

  int Rename(const std::string& name, const std::string& new_name) override {
    return ErrnoUnless(Retrying([&] { return std::rename(name.c_str(), new_name.c_str()); }));
  }

  int Renameat2(const std::string& name, const std::string& new_name, unsigned flags) override {
    return ErrnoUnless(Retrying(
        [&] { return renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, new_name.c_str(), flags); }));
  }

  int Link(const std::string& name, const std::string& new_name) override {
    return ErrnoUnless(Retrying([&] { return link(name.c_str(), new_name.c_str()); }));
  }

  int StatusWithFlags(const std::string& name, FlaggedStatus& status) override {
    struct statx st;
    const auto look = [&] {
      return statx(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st);
    };
    if (Retrying(look) != 0) {
      status = {};
      return errno;
    }
    status = FlaggedStatusFrom(st);
    return 0;
  }

  // On failure `resolved` keeps what it held. realpath needs a buffer of PATH_MAX bytes.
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
    // readdir returns null both at the end and on an error, and only errno tells them apart: it is
    // cleared before the loop and saved before closedir can change it. After an error `names`
    // holds the entries read so far.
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
    // With O_EXCL a name already there, even a link that leads nowhere, gives EEXIST and is left
    // alone.
    constexpr int kCreate = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
    return Opened(Retrying([&] { return open(name.c_str(), kCreate, 0600); }), fd);
  }

  int CreateNewReadable(const std::string& name, int& fd) override {
    constexpr int kCreate = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
    // The umask still applies: under 077 the file comes out as 0600, which ListingFileLocks::Cover
    // then sets back to 0644.
    return Opened(Retrying([&] { return open(name.c_str(), kCreate, 0644); }), fd);
  }

  int OpenForAppend(const std::string& name, int& fd) override {
    // O_NOFOLLOW refuses a link as the last part of the name, and O_NONBLOCK makes a FIFO without
    // a reader fail at once instead of holding up the run.
    constexpr int kAppend =
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    return Opened(Retrying([&] { return open(name.c_str(), kAppend, 0600); }), fd);
  }

  int Open(const std::string& name, int flags, int& fd) override {
    // The mode counts only where `flags` ask for the file to be created.
    return Opened(Retrying([&] { return open(name.c_str(), flags, 0600); }), fd);
  }

  // The template must end in XXXXXX; mkostemp writes the name it chose into the caller's string.
  int CreateUnique(std::string& name_template, int& fd) override {
    return Opened(mkostemp(name_template.data(), O_CLOEXEC), fd);
  }

  // Not repeated on EINTR: the number may by then belong to another file, which a second close
  // would hit.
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

  // May give fewer bytes than asked for; a count of 0 with no error is the end of the file.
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
    // On a descriptor opened with O_APPEND Linux ignores the offset and writes at the end.
    return Counted(Retrying([&] { return pwrite(fd, data, size, static_cast<off_t>(offset)); }),
                   count);
  }

  int Write(int fd, const char* data, std::size_t size, std::size_t& count) override {
    return Counted(Retrying([&] { return write(fd, data, size); }), count);
  }

  int SetStatusFlags(int fd, int flags) override {
    // Replaces the whole set of flags that can be changed: O_APPEND or O_NONBLOCK is switched off
    // unless `flags` names it.
    return fcntl(fd, F_SETFL, flags) == 0 ? 0 : errno;
  }

  int Truncate(int fd) override {
    if (Retrying([&] { return ftruncate(fd, 0); }) != 0) return errno;
    // ftruncate leaves the file position where it was: after 500 bytes written, the next Write
    // would start at 500 behind a gap of zeros.
    return lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
  }

  int LockExclusive(int fd) override {
    // LOCK_NB makes a lock held elsewhere come back at once as EWOULDBLOCK, which Cover turns into
    // WorkFileHeld.
    return ErrnoUnless(Retrying([&] { return flock(fd, LOCK_EX | LOCK_NB); }));
  }

  int Flock(int fd, int operation) override {
    return ErrnoUnless(Retrying([&] { return flock(fd, operation); }));
  }

  int RecordLock(int fd, int command, struct flock& lock) override {
    return ErrnoUnless(Retrying([&] { return fcntl(fd, command, &lock); }));
  }

  int SetLeaseSignal(int fd, int signal) override {
    return ErrnoUnless(fcntl(fd, F_SETSIG, signal));
  }

  int SetLease(int fd, int type) override { return ErrnoUnless(fcntl(fd, F_SETLEASE, type)); }

  int LeaseType(int fd, int& type) override {
    // While a lease is being broken the kernel reports the type it must come down to, so a read
    // lease that a writer is waiting on reads as F_UNLCK; ListingLease::Broken relies on this.
    type = fcntl(fd, F_GETLEASE);
    if (type >= 0) return 0;
    type = F_UNLCK;
    return errno;
  }

  int InodeFlags(int fd, int& flags) override {
    flags = 0;
    return ErrnoUnless(ioctl(fd, FS_IOC_GETFLAGS, &flags));
  }

  int Sync(int fd) override {
    return ErrnoUnless(Retrying([&] { return fsync(fd); }));
  }

  int SyncData(int fd) override {
    return ErrnoUnless(Retrying([&] { return fdatasync(fd); }));
  }

  void StartWriteback(int fd, std::uint64_t offset, std::uint64_t size) override {
    // Only starts the writing and waits for nothing; it does not make the data durable, which
    // takes Sync or SyncData.
    sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size),
                    SYNC_FILE_RANGE_WRITE);
  }

  void AdviseSequential(int fd) override { posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

  int ListAttributes(int fd, char* list, std::size_t size, std::size_t& length) override {
    return Counted(Retrying([&] { return flistxattr(fd, list, size); }), length);
  }

  int SetOwner(int fd, uid_t owner, gid_t group) override {
    // A change of owner can clear the setuid and setgid bits, so a mode that has them must be set
    // afterwards.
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
    // The result is dropped, so a caller cannot learn that an attribute was not copied, unlike
    // with CopyAcl.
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
    // A value longer than 256 bytes gives ERANGE, and `value` stays as it was.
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
    // A failed call's -1 becomes a count of 0, so a caller may add the count to a total before it
    // looks at the error.
    count = result > 0 ? static_cast<std::size_t>(result) : 0;
    return result >= 0 ? 0 : errno;
  }
};

}  // namespace

FileCalls& PosixFileCalls() {
  // Made on the first call, and the same object from then on.
  static Posix calls;
  return calls;
}

}  // namespace dabrin
