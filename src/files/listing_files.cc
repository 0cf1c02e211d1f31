#include "files/listing_files.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "files/file_error.h"
#include "listing/listing_text.h"

namespace dabrin {
namespace {

constexpr std::string_view kConfigName = "dabrin.cfg";
constexpr std::string_view kAtSignEnding = ".@@@";
// PCBoard's own conference file, never a leftover.
constexpr std::string_view kConferenceFile = "CNAMES.@@@";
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

bool EndsWith(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// The regular files (or links to them) directly in the current directory
// that `wanted` accepts, with what they are. Nothing when the directory
// cannot be read.
template <typename Predicate>
std::vector<std::pair<std::string, FileIdentity>> FilesInCurrentDirectory(FileCalls& calls,
                                                                          Predicate wanted) {
  std::vector<std::pair<std::string, FileIdentity>> files;
  std::vector<std::string> names;
  if (calls.ListDirectory(".", names) != 0) return files;
  for (const std::string& name : names) {
    FileStatus status;
    if (wanted(std::string_view(name)) && calls.Status(name, true, status) == 0 &&
        status.kind == FileKind::Regular)
      files.emplace_back(name, status.identity);
  }
  return files;
}

}  // namespace

// Syncs the work file, when asked, on a thread that takes no signals: they
// stay the run's. Its first failure is kept for the final sync to report,
// as the kernel reports a failed writeback to one sync only.
class BackgroundSync {
 public:
  BackgroundSync(FileCalls& calls, int fd) : calls_(calls), fd_(fd) {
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
      const int error = calls_.SyncData(fd_);
      if (error != 0 && error_ == 0) error_ = error;
    }
  }

  FileCalls& calls_;
  int fd_;
  int error_ = 0;  // written by the thread only, read after it has ended
  bool requested_ = false;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

InputFile::InputFile(FileCalls& calls, const std::string& path) : calls_(calls), path_(path) {
  if (const int error = calls_.OpenForReading(path, fd_)) {
    fd_ = -1;
    ThrowFileError(calls_, error, "opening", path);
  }
  FileStatus status;
  if (const int error = calls_.StatusOf(fd_, status)) {
    Close();
    ThrowFileError(calls_, error, "opening", path);
  }
  if (status.kind != FileKind::Regular) {
    Close();
    throw FileError(kCodePathFileAccessError, "opening " + path);
  }
  identity_ = status.identity;
  links_ = status.links;
  // Read once from start to end: the kernel may read far ahead. Only a hint.
  calls_.AdviseSequential(fd_);
}

InputFile::~InputFile() {
  Close();
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  std::size_t count = 0;
  if (const int error = calls_.Read(fd_, buffer, size, count))
    ThrowFileError(calls_, error, "reading", path_);
  return count;
}

void InputFile::Close() {
  if (fd_ < 0) return;
  calls_.Close(fd_);
  fd_ = -1;
}

WorkFile::WorkFile(FileCalls& calls, const std::string& path) : calls_(calls), path_(path) {
  for (int round = 0; round < kClaimRounds && fd_ < 0; ++round)
    fd_ = ClaimRound();
  if (fd_ < 0) throw FileError(kCodePathFileAccessError, "creating " + path);
}

WorkFile::~WorkFile() {
  StopBackgroundSync();
  CloseDescriptor(fd_);
  Release();
}

void WorkFile::CloseDescriptor(int& fd) {
  if (fd < 0) return;
  calls_.Close(fd);
  fd = -1;
}

bool WorkFile::NameStillLeadsTo(int fd) {
  FileStatus named, open;
  return calls_.Status(path_, false, named) == 0 && calls_.StatusOf(fd, open) == 0 &&
         named.identity.SameFile(open.identity);
}

// Takes the lock of the file open as `fd`, which is closed when that fails:
// a lock held by anyone means another run is at work on the listing.
void WorkFile::Lock(int fd) {
  const int error = calls_.LockExclusive(fd);
  if (error == 0) return;
  calls_.Close(fd);
  if (error == EWOULDBLOCK) throw WorkFileHeld();
  ThrowFileError(calls_, error, "creating", path_);
}

// One round of claiming the work file's name: the file this run creates and
// locks, or -1 when the round found a leftover to delete or lost a race and
// another round must follow.
int WorkFile::ClaimRound() {
  int fd = -1;
  const int error = calls_.CreateNew(path_, fd);
  if (error == 0) {
    Lock(fd);
    if (NameStillLeadsTo(fd)) return fd;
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
void WorkFile::DeleteLeftover() {
  int old = -1;
  if (const int error = calls_.OpenToLock(path_, old)) {
    if (error == ENOENT) return;  // gone meanwhile
    // A link or a special file is no run's work file.
    if (error != ELOOP && error != ENXIO) RefuseLeftover(error);
    const int unlinked = calls_.Unlink(path_);
    if (unlinked != 0 && unlinked != ENOENT) RefuseLeftover(unlinked);
    return;
  }
  Lock(old);
  if (NameStillLeadsTo(old)) {
    const int unlinked = calls_.Unlink(path_);
    if (unlinked != 0 && unlinked != ENOENT) {
      calls_.Close(old);
      RefuseLeftover(unlinked);
    }
  }
  calls_.Close(old);
}

// A leftover the run may not open or delete: another user's, or a failure.
void WorkFile::RefuseLeftover(int error) {
  FileStatus status;
  const bool denied = error == EACCES || error == EPERM;
  if (denied && calls_.Status(path_, false, status) == 0 && status.owner != calls_.ProcessUser())
    throw LeftByAnotherUser(path_);
  ThrowFileError(calls_, error, "creating", path_);
}

void WorkFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    std::size_t count = 0;
    if (const int error = calls_.Write(fd_, data, size, count))
      ThrowFileError(calls_, error, "writing", path_);
    // A regular file that takes nothing has no room left.
    if (count == 0) ThrowFileError(calls_, ENOSPC, "writing", path_);
    data += count;
    size -= count;
    written_ += count;
  }
  if (written_ - writeback_from_ >= kWritebackStep) StartWriteback();
}

// Asks the kernel to start writing what is written and not yet on its way,
// without waiting for it. Only a hint: Sync still makes it durable.
void WorkFile::StartWriteback() {
  calls_.StartWriteback(fd_, writeback_from_, written_ - writeback_from_);
  writeback_from_ = written_;
  if (written_ - background_sync_from_ >= kBackgroundSyncStep) {
    if (!background_sync_) background_sync_ = std::make_unique<BackgroundSync>(calls_, fd_);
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
  if (const int error = calls_.Truncate(fd_)) ThrowFileError(calls_, error, "writing", path_);
  written_ = 0;
  writeback_from_ = 0;
  background_sync_from_ = 0;
}

void WorkFile::TakeAttributes(const InputFile& listing) {
  calls_.CopyAttributes(listing.path(), listing.descriptor(), path_, fd_);
}

void WorkFile::Sync() {
  if (const int error = StopBackgroundSync()) ThrowFileError(calls_, error, "syncing", path_);
  if (const int error = calls_.Sync(fd_)) ThrowFileError(calls_, error, "syncing", path_);
}

void WorkFile::Close() {
  StopBackgroundSync();
  if (fd_ < 0) return;
  const int error = calls_.Close(fd_);
  fd_ = -1;
  if (error != 0) ThrowFileError(calls_, error, "closing", path_);
}

void WorkFile::ClaimNameAgain() {
  int fd = -1;
  if (calls_.CreateNew(path_, fd) != 0) return;
  if (calls_.LockExclusive(fd) != 0) {
    calls_.Close(fd);
    return;
  }
  name_claim_fd_ = fd;
}

void WorkFile::CloseRenamedFile() {
  StopBackgroundSync();
  CloseDescriptor(fd_);
}

void WorkFile::Release() {
  StopBackgroundSync();
  CloseDescriptor(fd_);
  if (name_claim_fd_ < 0) return;
  if (NameStillLeadsTo(name_claim_fd_)) calls_.Unlink(path_);
  CloseDescriptor(name_claim_fd_);
}

void WorkFile::Discard() {
  StopBackgroundSync();
  if (fd_ >= 0 && NameStillLeadsTo(fd_)) calls_.Unlink(path_);
  Release();
}

FileIdentity WorkFile::Identity() const {
  FileStatus status;
  if (fd_ < 0 || calls_.StatusOf(fd_, status) != 0) return {};
  return status.identity;
}

std::string ResolveListingPath(FileCalls& calls, const std::string& path) {
  FileStatus status;
  if (calls.Status(path, false, status) != 0 || status.kind != FileKind::Link) return path;
  std::string resolved;
  if (calls.ResolvePath(path, resolved) != 0) return path;
  return resolved;
}

std::vector<std::string> DeleteAtSignFiles(FileCalls& calls,
                                           const std::vector<FileIdentity>& spared) {
  std::vector<std::string> deleted;
  const auto files = FilesInCurrentDirectory(calls, [](std::string_view name) {
    return EndsWith(name, kAtSignEnding) && !EqualIgnoringCase(name, kConferenceFile);
  });
  for (const auto& [name, identity] : files) {
    const bool keep = std::any_of(spared.begin(), spared.end(), [&](const FileIdentity& file) {
      return file.SameFile(identity);
    });
    if (!keep && calls.Unlink(name) == 0) deleted.push_back(name);
  }
  return deleted;
}

std::string FindConfigFile(FileCalls& calls) {
  const std::string exact(kConfigName);
  FileStatus status;
  if (calls.Status(exact, true, status) == 0 && status.kind == FileKind::Regular) return exact;
  auto files = FilesInCurrentDirectory(
      calls, [](std::string_view name) { return EqualIgnoringCase(name, kConfigName); });
  if (files.empty()) return exact;
  return std::min_element(files.begin(), files.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; })
      ->first;
}

}  // namespace dabrin
