#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dabrin {

// Tells whether a file is still the one that was read: another inode, size,
// modification time or change time means another program changed or
// replaced it. The change time cannot be set back, so an edit that keeps the
// size and sets the modification time back still shows.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
  bool SameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  // The same file with the same bytes as far as size and modification time
  // tell: a new name of the file changes its change time alone.
  bool SameContents(const FileIdentity& other) const {
    return SameFile(other) && size == other.size && modified_ns == other.modified_ns;
  }
};

FileIdentity IdentityOf(const struct stat& status);

enum class FileKind { Missing, Regular, Directory, Link, Other };

struct FileStatus {
  FileKind kind = FileKind::Missing;
  FileIdentity identity;
  uid_t owner = 0;
  gid_t group = 0;
  // The permission bits, with the set-user-ID, set-group-ID and sticky bits.
  mode_t mode = 0;
  // The file's names (hard links).
  nlink_t links = 0;
};

// The extended attribute that holds a file's access ACL.
inline constexpr char kAccessAclAttribute[] = "system.posix_acl_access";
// A directory's default ACL, which a file created in it takes.
inline constexpr char kDefaultAclAttribute[] = "system.posix_acl_default";

// What statx tells of a name, a link of the name not followed: its status
// and, where the file system tells, whether the file is immutable or
// append-only (`flags_known` false where it does not).
struct FlaggedStatus {
  FileStatus status;
  bool flags_known = false;
  bool fixed = false;
};

// The calls on names: status, links, renames, deletion.
class NameCalls {
 public:
  virtual ~NameCalls() = default;

  // The user this process acts as (its effective user id), whom a file of
  // another owner may refuse.
  virtual uid_t ProcessUser() = 0;
  // The directory that every run on the machine shares for its locks of
  // listing files by device and inode (see ListingFileLocks): DABRIN_LOCK_DIR
  // where it is set, else /run/lock. Empty where there is none.
  virtual std::string LockDirectory() = 0;

  // stat, or lstat when `follow_links` is false (a link is then Link).
  virtual int Status(const std::string& name, bool follow_links, FileStatus& status) = 0;
  // statx of the name itself (a link is not followed), with its attributes.
  virtual int StatusWithFlags(const std::string& name, FlaggedStatus& status) = 0;
  // The absolute path `name` leads to, every link followed (realpath).
  virtual int ResolvePath(const std::string& name, std::string& resolved) = 0;
  // The names in `directory`, "." and ".." left out, in no given order.
  virtual int ListDirectory(const std::string& directory, std::vector<std::string>& names) = 0;
  virtual int Unlink(const std::string& name) = 0;
  // A rename over an existing file of the new name, in one atomic step.
  virtual int Rename(const std::string& name, const std::string& new_name) = 0;
  // renameat2 with its flags (RENAME_NOREPLACE, RENAME_EXCHANGE).
  virtual int Renameat2(const std::string& name, const std::string& new_name, unsigned flags) = 0;
  virtual int Link(const std::string& name, const std::string& new_name) = 0;
};

// The calls that open a file and give a descriptor.
class OpeningCalls {
 public:
  virtual ~OpeningCalls() = default;

  // open with these flags; a file it creates is readable and writable by
  // its owner alone.
  virtual int Open(const std::string& name, int flags, int& fd) = 0;
  // For reading only, taking no lock and never waiting (a FIFO at the name
  // opens at once); a file of any kind.
  virtual int OpenForReading(const std::string& name, int& fd) = 0;
  // A new file for reading and writing, readable by its owner alone; EEXIST
  // when the name exists, whatever it is (a link of the name is not followed).
  virtual int CreateNew(const std::string& name, int& fd) = 0;
  // As CreateNew, readable by all and writable by its owner, as far as the
  // process's umask allows.
  virtual int CreateNewReadable(const std::string& name, int& fd) = 0;
  // A file for appending (O_APPEND: every write goes to its end, whoever
  // else writes it), created readable and writable by its owner alone where
  // it does not exist; never through a link of the name, never waiting.
  virtual int OpenForAppend(const std::string& name, int& fd) = 0;
  // mkostemp: a new file of a name made from `name_template` (ending in
  // "XXXXXX", which it replaces), readable and writable by its owner alone.
  virtual int CreateUnique(std::string& name_template, int& fd) = 0;
};

// The calls on an open file, known by its descriptor.
class OpenFileCalls {
 public:
  virtual ~OpenFileCalls() = default;

  virtual int Close(int fd) = 0;
  // fstat.
  virtual int StatusOf(int fd, FileStatus& status) = 0;
  // Reads at the file's offset; `count` 0 only at its end.
  virtual int Read(int fd, char* buffer, std::size_t size, std::size_t& count) = 0;
  // Reads at `offset`, leaving the file's offset as it is (pread); `count`
  // is 0 only at or past the file's end.
  virtual int ReadAt(int fd, std::uint64_t offset, char* buffer, std::size_t size,
                     std::size_t& count) = 0;
  // Writes at `offset`, leaving the file's offset as it is (pwrite).
  virtual int WriteAt(int fd, std::uint64_t offset, const char* data, std::size_t size,
                      std::size_t& count) = 0;
  // Writes at the file's offset; `count` may be less than `size`.
  virtual int Write(int fd, const char* data, std::size_t size, std::size_t& count) = 0;
  // Empties the file and sets its offset to its start.
  virtual int Truncate(int fd) = 0;
  // fcntl F_SETFL: the open file's status flags (O_APPEND, O_NONBLOCK).
  virtual int SetStatusFlags(int fd, int flags) = 0;
  // An exclusive flock lock, taken at once or not at all (EWOULDBLOCK while
  // another open file holds a lock on the file); it lasts until Close.
  virtual int LockExclusive(int fd) = 0;
  // flock with this operation (LOCK_EX | LOCK_NB, LOCK_UN...).
  virtual int Flock(int fd, int operation) = 0;
  // fcntl with a record-lock command (F_OFD_SETLK, F_OFD_GETLK, F_SETLK,
  // F_GETLK); a query fills in `lock`.
  virtual int RecordLock(int fd, int command, struct flock& lock) = 0;
  // fcntl F_SETSIG: the signal that tells of a lease broken.
  virtual int SetLeaseSignal(int fd, int signal) = 0;
  // fcntl F_SETLEASE (F_RDLCK, F_UNLCK...).
  virtual int SetLease(int fd, int type) = 0;
  // fcntl F_GETLEASE: the lease held on the open file (F_UNLCK once another
  // program's open has begun to break it).
  virtual int LeaseType(int fd, int& type) = 0;
  // ioctl FS_IOC_GETFLAGS: the file's inode flags (FS_IMMUTABLE_FL...).
  virtual int InodeFlags(int fd, int& flags) = 0;
  // fsync; SyncData is fdatasync.
  virtual int Sync(int fd) = 0;
  virtual int SyncData(int fd) = 0;
  // Hints, which cannot fail: start writing these bytes back to the disk
  // without waiting (sync_file_range); the file will be read once from
  // start to end (posix_fadvise).
  virtual void StartWriteback(int fd, std::uint64_t offset, std::uint64_t size) = 0;
  virtual void AdviseSequential(int fd) = 0;
};

// A file's attributes, which CopyFileAttributes (files/file_attributes.h)
// gives the work file where they differ from the listing's.
class AttributeCalls {
 public:
  virtual ~AttributeCalls() = default;

  // flistxattr: the names of the extended attributes of the file open as
  // `fd`, each ending in a NUL byte, in `list` of `size` bytes; `length` is
  // what they take (the size the list needs when `size` is 0; ERANGE where
  // it is too small).
  virtual int ListAttributes(int fd, char* list, std::size_t size, std::size_t& length) = 0;
  // fchown; -1 leaves the owner or the group as it is.
  virtual int SetOwner(int fd, uid_t owner, gid_t group) = 0;
  // fchmod.
  virtual int SetMode(int fd, mode_t mode) = 0;
  // Gives the file open as `to_fd` the permission bits and ACL of the file
  // open as `from_fd` (an ACL made of the bits where it has none).
  virtual int CopyAcl(const std::string& from_name, int from_fd, const std::string& to_name,
                      int to_fd) = 0;
  // Gives it every other extended attribute of the file open as `from_fd`
  // that the host lets this process set (user.* always; trusted.* and
  // security.* where privileged). Best effort.
  virtual void CopyOtherAttributes(const std::string& from_name, int from_fd,
                                   const std::string& to_name, int to_fd) = 0;
  // lsetxattr and lgetxattr of the extended attribute `attribute` of the
  // file `name` (not of a symbolic link's target): ENOTSUP where the file
  // system keeps none, ENODATA where the file has none of that name.
  virtual int SetAttribute(const std::string& name, const std::string& attribute,
                           const std::string& value) = 0;
  virtual int GetAttribute(const std::string& name, const std::string& attribute,
                           std::string& value) = 0;
};

// Every file call the program makes, each one system call (or one call of
// libacl or libattr) returning 0 or the errno of its failure; nothing else in
// the program touches the file system. What is made of several calls (a
// rename that never replaces, the locks a held listing takes, the sticky-bit
// rule...) is written once above these, in files/composed_calls.h. The real
// calls are PosixFileCalls; tests put a fake in their place, to fail any
// call, report a lock, change the listing between two calls, stop the run
// after any of them, or run a second update of the same listing in between.
//
// An open file is known by the descriptor number that an open gives, until
// Close gives it back. A descriptor may be used from a second thread (the
// work file's writer and its background sync).
class FileCalls : public NameCalls,
                  public OpeningCalls,
                  public OpenFileCalls,
                  public AttributeCalls {
 public:
  ~FileCalls() override = default;
};

// The host's own calls.
FileCalls& PosixFileCalls();

// True when the directory that would hold `path` exists, so that a missing
// `path` is a missing file rather than a missing directory.
bool DirectoryOfPathExists(FileCalls& calls, const std::string& path);

// Throws FileError for a failed file call: the fatal-stop message of the
// errno ("File not found", or "Path not found" where the directory of
// `path` is missing) and the place, `doing` and the path ("writing DIR1.###").
[[noreturn]] void ThrowFileError(FileCalls& calls, int error, const std::string& doing,
                                 const std::string& path);

// Writes all `size` bytes at the file's offset, in as many writes as the
// system takes: 0, or the errno of the write that failed. A write that takes
// nothing means the disk is full (ENOSPC).
int WriteWhole(FileCalls& calls, int fd, const char* data, std::size_t size);

// A small file read whole (dabrin.cfg, DIR.LST): its bytes, or why not.
struct SmallFile {
  int error = 0;  // the errno of a failed open or read, or 0
  bool regular = true;
  bool too_large = false;
  std::string bytes;
};

// Reads the file `path`, which must be a regular file of at most `limit`
// bytes.
SmallFile ReadSmallFile(FileCalls& calls, const std::string& path, std::size_t limit);

}  // namespace dabrin
