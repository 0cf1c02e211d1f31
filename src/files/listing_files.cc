#include "files/listing_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "files/file_error.h"
#include "files/path_parts.h"
#include "files/retrying.h"

namespace dabrin {
namespace {

constexpr std::string_view kConfigName = "dabrin.cfg";
constexpr std::string_view kAtSignEnding = ".@@@";

[[noreturn]] void ThrowFileError(int error, const std::string& doing, const std::string& path) {
  throw FileError(FatalCodeForErrno(error, path), doing + " " + path);
}

FileIdentity IdentityOf(const struct stat& status) {
  constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  return {status.st_dev, status.st_ino, status.st_size,
          std::int64_t{status.st_mtim.tv_sec} * kNanosecondsPerSecond + status.st_mtim.tv_nsec};
}

FileAttributes AttributesOf(const struct stat& status) {
  return {status.st_mode & 0777, status.st_uid, status.st_gid};
}

// A regular file, or a link that leads to one.
bool IsRegularFileAt(int directory, const char* name) {
  struct stat status;
  return Retrying([&] { return fstatat(directory, name, &status, 0); }) == 0 &&
         S_ISREG(status.st_mode);
}

bool EndsWith(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// The names of the regular files (or links to them) directly in the current
// directory that `wanted` accepts. Nothing when the directory cannot be read.
template <typename Predicate>
std::vector<std::string> FilesInCurrentDirectory(Predicate wanted) {
  std::vector<std::string> names;
  DIR* directory = opendir(".");
  if (directory == nullptr) return names;
  while (const dirent* entry = readdir(directory)) {
    if (wanted(std::string_view(entry->d_name)) && IsRegularFileAt(dirfd(directory), entry->d_name))
      names.emplace_back(entry->d_name);
  }
  closedir(directory);
  return names;
}

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path) {
  fd_ = Retrying([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
  if (fd_ < 0) ThrowFileError(errno, "opening", path);
  struct stat status;
  if (Retrying([&] { return fstat(fd_, &status); }) != 0) {
    const int error = errno;
    Close();
    ThrowFileError(error, "opening", path);
  }
  identity_ = IdentityOf(status);
  attributes_ = AttributesOf(status);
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
  // A link of the work file's name is not followed: the file that is to
  // become the listing must be the one written here.
  constexpr int kFlags =
      O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  fd_ = Retrying([&] { return open(path.c_str(), kFlags, 0666); });
  if (fd_ < 0) ThrowFileError(errno, "creating", path);
  struct stat status;
  if (Retrying([&] { return fstat(fd_, &status); }) != 0 || !S_ISREG(status.st_mode)) {
    Close();
    throw FileError(kCodePathFileAccessError, "creating " + path);
  }
}

WorkFile::~WorkFile() {
  if (fd_ >= 0) close(fd_);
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

void WorkFile::TakeAttributes(const FileAttributes& attributes) {
  // Only a privileged user may give a file away; others keep it, and may
  // still give it the listing's group when they belong to it.
  if (fchown(fd_, attributes.owner, attributes.group) != 0) {
    [[maybe_unused]] const int ignored = fchown(fd_, static_cast<uid_t>(-1), attributes.group);
  }
  fchmod(fd_, attributes.permissions & 0777);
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

std::optional<FileIdentity> Identify(const std::string& path) {
  struct stat status;
  if (Retrying([&] { return stat(path.c_str(), &status); }) != 0) return std::nullopt;
  return IdentityOf(status);
}

bool ChangedSince(const std::string& path, const FileIdentity& then) {
  const std::optional<FileIdentity> now = Identify(path);
  return !now || *now != then;
}

void SyncDirectoryOf(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  const int fd =
      Retrying([&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) throw FileError(FatalCodeForErrno(errno, path), "syncing the directory " + directory);
  const int result = Retrying([&] { return fsync(fd); });
  const int error = errno;
  close(fd);
  // Some file systems cannot sync a directory; their renames are as durable
  // as they get.
  if (result != 0 && error != EINVAL && error != EROFS)
    throw FileError(FatalCodeForErrno(error, path), "syncing the directory " + directory);
}

void DeleteAtSignFiles() {
  const std::vector<std::string> names =
      FilesInCurrentDirectory([](std::string_view name) { return EndsWith(name, kAtSignEnding); });
  for (const std::string& name : names)
    unlink(name.c_str());
}

std::string FindConfigFile() {
  const std::string exact(kConfigName);
  if (IsRegularFileAt(AT_FDCWD, exact.c_str())) return exact;
  std::vector<std::string> names = FilesInCurrentDirectory(
      [](std::string_view name) { return EqualIgnoringCase(name, kConfigName); });
  if (names.empty()) return exact;
  return *std::min_element(names.begin(), names.end());
}

}  // namespace dabrin
