#include "files/listing_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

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
  }
}

void WorkFile::Restart() {
  if (Retrying([&] { return ftruncate(fd_, 0); }) != 0 || lseek(fd_, 0, SEEK_SET) != 0)
    ThrowFileError(errno, "writing", path_);
}

void WorkFile::TakeAttributes(const InputFile& listing) {
  CopyFileAttributes(listing.path(), listing.descriptor(), path_, fd_);
}

void WorkFile::Sync() {
  if (Retrying([&] { return fsync(fd_); }) != 0) ThrowFileError(errno, "syncing", path_);
}

void WorkFile::Close() {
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
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (name_claim_fd_ < 0) return;
  if (NameStillLeadsTo(path_, name_claim_fd_)) unlink(path_.c_str());
  close(name_claim_fd_);
  name_claim_fd_ = -1;
}

void WorkFile::Discard() {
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
