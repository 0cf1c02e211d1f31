#include "files/listing_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "files/file_attributes.h"
#include "files/file_error.h"
#include "files/retrying.h"
#include "listing/listing_text.h"

namespace dabrin {
namespace {

constexpr std::string_view kConfigName = "dabrin.cfg";
constexpr std::string_view kAtSignEnding = ".@@@";
// Rounds of the work file's claim before it counts as a failure: each lost
// race with another run's cleanup costs one.
constexpr int kClaimRounds = 100;
// The work file's writeback is started every this many bytes, so that the
// disk writes while the pass goes on and the final sync waits for little.
constexpr std::uint64_t kWritebackStep = 4 * 1024 * 1024;
// A large work file is synced on a thread of its own every this many bytes:
// the disk's flush of what was written (often the longest wait of all) then
// overlaps the pass, and the final sync finds little left to do.
constexpr std::uint64_t kBackgroundSyncStep = 16 * 1024 * 1024;

[[noreturn]] void ThrowFileError(int error, const std::string& doing, const std::string& path) {
  throw FileError(FatalCodeForErrno(error, path), doing + " " + path);
}

// A regular file, or a link that leads to one.
bool IsRegularFileAt(int directory, const char* name, struct stat& status) {
  return Retrying([&] { return fstatat(directory, name, &status, 0); }) == 0 &&
         S_ISREG(status.st_mode);
}

bool EndsWith(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// The regular files (or links to them) directly in the current directory
// that `wanted` accepts, with what they are. Nothing when the directory
// cannot be read.
template <typename Predicate>
std::vector<std::pair<std::string, FileIdentity>> FilesInCurrentDirectory(Predicate wanted) {
  std::vector<std::pair<std::string, FileIdentity>> files;
  DIR* directory = opendir(".");
  if (directory == nullptr) return files;
  while (const dirent* entry = readdir(directory)) {
    struct stat status;
    if (wanted(std::string_view(entry->d_name)) &&
        IsRegularFileAt(dirfd(directory), entry->d_name, status))
      files.emplace_back(entry->d_name, IdentityOf(status));
  }
  closedir(directory);
  return files;
}

bool NameStillLeadsTo(const std::string& path, int fd) {
  struct stat named, open;
  return lstat(path.c_str(), &named) == 0 && fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

// An existing work file, opened to test its lock; for writing where allowed,
// as NFS takes an exclusive flock only on a descriptor open for writing.
int OpenToLock(const std::string& path) {
  constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  const int fd = Retrying([&] { return open(path.c_str(), O_RDWR | kFlags); });
  if (fd >= 0 || (errno != EACCES && errno != EISDIR && errno != ETXTBSY)) return fd;
  return Retrying([&] { return open(path.c_str(), O_RDONLY | kFlags); });
}

// One round of claiming the work file's name: the file this run creates and
// locks, or -1 when the round found a leftover to delete or lost a race and
// another round must follow.
int ClaimRound(const std::string& path) {
  constexpr int kCreate = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
  const int fd = Retrying([&] { return open(path.c_str(), kCreate, 0600); });
  if (fd < 0 && errno != EEXIST) ThrowFileError(errno, "creating", path);
  if (fd >= 0) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      if (error == EWOULDBLOCK) throw WorkFileHeld();
      ThrowFileError(error, "creating", path);
    }
    if (NameStillLeadsTo(path, fd)) return fd;
    close(fd);
    return -1;
  }
  // A file of the name is there: another run's, locked, or a leftover.
  const int old = OpenToLock(path);
  if (old < 0) {
    const int error = errno;
    if (error == ENOENT) return -1;  // gone meanwhile
    // A link or a special file is no run's work file.
    if (error != ELOOP && error != ENXIO) ThrowFileError(error, "creating", path);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) ThrowFileError(errno, "creating", path);
    return -1;
  }
  if (flock(old, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(old);
    if (error == EWOULDBLOCK) throw WorkFileHeld();
    ThrowFileError(error, "creating", path);
  }
  // Deleted while locked, so that no run that opened it meanwhile can claim it.
  if (NameStillLeadsTo(path, old) && unlink(path.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    close(old);
    ThrowFileError(error, "creating", path);
  }
  close(old);
  return -1;
}

}  // namespace

// Syncs the work file, when asked, on a thread that takes no signals: they
// stay the run's. Its first failure is kept for the final sync to report,
// as the kernel reports a failed writeback to one sync only.
class BackgroundSync {
 public:
  explicit BackgroundSync(int fd) : fd_(fd) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread_ = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // A sync of everything written so far, unless one is waiting already.
  void Request() {
    {
      std::lock_guard lock(mutex_);
      requested_ = true;
    }
    changed_.notify_one();
  }

  // Ends the thread once the sync it is in is over; returns the errno of the
  // first sync that failed, or 0.
  int Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
    return error_;
  }

 private:
  void Run() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || requested_; });
        if (stopping_) return;
        requested_ = false;
      }
      if (Retrying([this] { return fdatasync(fd_); }) != 0 && error_ == 0) error_ = errno;
    }
  }

  int fd_;
  int error_ = 0;  // written by the thread only, read after it has ended
  bool requested_ = false;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

InputFile::InputFile(const std::string& path) : path_(path) {
  fd_ = Retrying([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
  if (fd_ < 0) ThrowFileError(errno, "opening", path);
  struct stat status;
  if (Retrying([&] { return fstat(fd_, &status); }) != 0) {
    const int error = errno;
    Close();
    ThrowFileError(error, "opening", path);
  }
  if (!S_ISREG(status.st_mode)) {
    Close();
    throw FileError(kCodePathFileAccessError, "opening " + path);
  }
  identity_ = IdentityOf(status);
  // Read once from start to end: the kernel may read far ahead. Only a hint.
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

InputFile::~InputFile() {
  Close();
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  const ssize_t count = Retrying([&] { return read(fd_, buffer, size); });
  if (count < 0) ThrowFileError(errno, "reading", path_);
  return static_cast<std::size_t>(count);
}

void InputFile::Close() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

WorkFile::WorkFile(const std::string& path) : path_(path) {
  for (int round = 0; round < kClaimRounds && fd_ < 0; ++round)
    fd_ = ClaimRound(path);
  if (fd_ < 0) throw FileError(kCodePathFileAccessError, "creating " + path);
}

WorkFile::~WorkFile() {
  StopBackgroundSync();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  Release();
}

void WorkFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count = Retrying([&] { return write(fd_, data, size); });
    if (count < 0) ThrowFileError(errno, "writing", path_);
    // A regular file that takes nothing has no room left.
    if (count == 0) ThrowFileError(ENOSPC, "writing", path_);
    data += count;
    size -= static_cast<std::size_t>(count);
    written_ += static_cast<std::uint64_t>(count);
  }
  if (written_ - writeback_from_ >= kWritebackStep) StartWriteback();
}

// Asks the kernel to start writing what is written and not yet on its way,
// without waiting for it. Only a hint: Sync still makes it durable.
void WorkFile::StartWriteback() {
  sync_file_range(fd_, static_cast<off_t>(writeback_from_),
                  static_cast<off_t>(written_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
  writeback_from_ = written_;
  if (written_ - background_sync_from_ >= kBackgroundSyncStep) {
    if (!background_sync_) background_sync_ = std::make_unique<BackgroundSync>(fd_);
    background_sync_->Request();
    background_sync_from_ = written_;
  }
}

int WorkFile::StopBackgroundSync() {
  if (!background_sync_) return 0;
  const int error = background_sync_->Stop();
  background_sync_.reset();
  return error;
}

void WorkFile::Restart() {
  // A failed sync of what is thrown away now does not matter.
  StopBackgroundSync();
  if (Retrying([&] { return ftruncate(fd_, 0); }) != 0 || lseek(fd_, 0, SEEK_SET) != 0)
    ThrowFileError(errno, "writing", path_);
  written_ = 0;
  writeback_from_ = 0;
  background_sync_from_ = 0;
}

void WorkFile::TakeAttributes(const InputFile& listing) {
  CopyFileAttributes(listing.path(), listing.descriptor(), path_, fd_);
}

void WorkFile::Sync() {
  if (const int error = StopBackgroundSync()) ThrowFileError(error, "syncing", path_);
  if (Retrying([&] { return fsync(fd_); }) != 0) ThrowFileError(errno, "syncing", path_);
}

void WorkFile::Close() {
  StopBackgroundSync();
  if (fd_ < 0) return;
  const int result = close(fd_);
  fd_ = -1;
  // After EINTR the descriptor is closed all the same on this host.
  if (result != 0 && errno != EINTR) ThrowFileError(errno, "closing", path_);
}

void WorkFile::ClaimNameAgain() {
  constexpr int kCreate = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
  const int fd = Retrying([&] { return open(path_.c_str(), kCreate, 0600); });
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return;
  }
  name_claim_fd_ = fd;
}

void WorkFile::Release() {
  StopBackgroundSync();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (name_claim_fd_ < 0) return;
  if (NameStillLeadsTo(path_, name_claim_fd_)) unlink(path_.c_str());
  close(name_claim_fd_);
  name_claim_fd_ = -1;
}

void WorkFile::Discard() {
  StopBackgroundSync();
  if (fd_ >= 0 && NameStillLeadsTo(path_, fd_)) unlink(path_.c_str());
  Release();
}

FileIdentity WorkFile::Identity() const {
  struct stat status;
  if (fd_ < 0 || fstat(fd_, &status) != 0) return {};
  return IdentityOf(status);
}

std::string ResolveListingPath(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

void DeleteAtSignFiles(const std::vector<FileIdentity>& spared) {
  const auto files =
      FilesInCurrentDirectory([](std::string_view name) { return EndsWith(name, kAtSignEnding); });
  for (const auto& [name, identity] : files) {
    const bool keep = std::any_of(spared.begin(), spared.end(), [&](const FileIdentity& file) {
      return file.SameFile(identity);
    });
    if (!keep) unlink(name.c_str());
  }
}

std::string FindConfigFile() {
  const std::string exact(kConfigName);
  struct stat status;
  if (IsRegularFileAt(AT_FDCWD, exact.c_str(), status)) return exact;
  auto files = FilesInCurrentDirectory(
      [](std::string_view name) { return EqualIgnoringCase(name, kConfigName); });
  if (files.empty()) return exact;
  return std::min_element(files.begin(), files.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; })
      ->first;
}

}  // namespace dabrin
