#include "files/listing_files.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "files/composed_calls.h"
#include "files/file_attributes.h"
#include "files/file_error.h"
#include "listing/listing_text.h"

namespace dabrin {
namespace {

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
// A listing read in more than a few reads is read once from start to end:
// the kernel is told so, and may read far ahead.
constexpr std::uint64_t kAdviseSequentialFrom = 1024 * 1024;

std::atomic<std::uint64_t> g_threaded_writes_from = ThreadedWritesFrom::kBytes;

// A thread that takes no signals: they stay the run's.
template <typename Body>
std::thread ThreadWithoutSignals(Body body) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

}  // namespace

// Syncs the work file, when asked, on a thread that takes no signals: they
// stay the run's. Its first failure is kept for the final sync to report,
// as the kernel reports a failed writeback to one sync only.
class BackgroundSync {
 public:
  BackgroundSync(FileCalls& calls, int fd) : calls_(calls), fd_(fd) {
    thread_ = ThreadWithoutSignals([this] { Run(); });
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

// The work file's writes on a thread that takes no signals, so that the pass
// goes on while the kernel takes the bytes in: Write copies them into a
// buffer, which the thread writes once it is full while the pass fills the
// next one. The first failure stops the writing and is returned by every
// call after it.
class QueuedWrites {
 public:
  using WriteOut = std::function<int(const char*, std::size_t)>;

  explicit QueuedWrites(WriteOut write_out) : write_out_(std::move(write_out)) {
    for (int i = 0; i < kBuffers; ++i) {
      free_.emplace_back();
      free_.back().reserve(kBufferSize);
    }
    thread_ = ThreadWithoutSignals([this] { Run(); });
  }
  ~QueuedWrites() { Abandon(); }
  QueuedWrites(const QueuedWrites&) = delete;
  QueuedWrites& operator=(const QueuedWrites&) = delete;

  // Takes a copy of the bytes; the errno of a failed write, or 0.
  int Write(const char* data, std::size_t size) {
    std::unique_lock lock(mutex_);
    while (size > 0 && error_ == 0) {
      if (filling_.capacity() == 0 && !TakeFreeBuffer(lock)) break;
      const std::size_t piece = std::min(size, kBufferSize - filling_.size());
      filling_.insert(filling_.end(), data, data + piece);
      data += piece;
      size -= piece;
      if (filling_.size() == kBufferSize) Queue();
    }
    return error_;
  }

  // Waits until every byte taken is written; the errno of a failed write,
  // or 0.
  int Drain() {
    std::unique_lock lock(mutex_);
    if (!filling_.empty()) Queue();
    done_.wait(lock, [this] { return error_ != 0 || (queued_.empty() && !writing_); });
    return error_;
  }

  // Ends the thread once the write it is in is over; nothing more is
  // written. A second call does nothing.
  void Abandon() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    queued_changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr std::size_t kBufferSize = 1 << 20;
  static constexpr int kBuffers = 3;

  // False when the writing failed while this waited.
  bool TakeFreeBuffer(std::unique_lock<std::mutex>& lock) {
    done_.wait(lock, [this] { return error_ != 0 || !free_.empty(); });
    if (error_ != 0) return false;
    filling_ = std::move(free_.back());
    free_.pop_back();
    return true;
  }

  void Queue() {
    queued_.push_back(std::move(filling_));
    filling_ = {};
    queued_changed_.notify_one();
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      if (stopping_) return;
      std::vector<char> buffer = std::move(queued_.front());
      queued_.pop_front();
      writing_ = true;
      lock.unlock();
      const int error = error_ == 0 ? WriteOutSafely(buffer) : 0;
      lock.lock();
      writing_ = false;
      if (error != 0 && error_ == 0) error_ = error;
      buffer.clear();
      free_.push_back(std::move(buffer));
      done_.notify_all();
    }
  }

  // What the pass's own thread would throw ends the writing as a failure.
  int WriteOutSafely(const std::vector<char>& buffer) {
    try {
      return write_out_(buffer.data(), buffer.size());
    } catch (const std::system_error& error) {
      return error.code().value() != 0 ? error.code().value() : EIO;
    } catch (...) {
      return ENOMEM;
    }
  }

  WriteOut write_out_;
  std::mutex mutex_;
  std::condition_variable queued_changed_;  // a buffer queued, or stopping
  std::condition_variable done_;            // a buffer written or freed
  std::vector<std::vector<char>> free_;
  std::deque<std::vector<char>> queued_;
  std::vector<char> filling_;
  bool writing_ = false;
  bool stopping_ = false;
  int error_ = 0;
  std::thread thread_;
};

ThreadedWritesFrom::ThreadedWritesFrom(std::uint64_t bytes)
    : previous_(g_threaded_writes_from.exchange(bytes)) {}

ThreadedWritesFrom::~ThreadedWritesFrom() {
  g_threaded_writes_from = previous_;
}

std::uint64_t ThreadedWritesFrom::bytes() {
  return g_threaded_writes_from;
}

InputFile::InputFile(FileCalls& calls, const std::string& path) : calls_(calls), path_(path) {
  if (const int error = calls_.OpenForReading(path, fd_)) {
    fd_ = -1;
    ThrowFileError(calls_, error, "opening", path);
  }
  if (const int error = calls_.StatusOf(fd_, status_)) {
    Close();
    ThrowFileError(calls_, error, "opening", path);
  }
  if (status_.kind != FileKind::Regular) {
    Close();
    throw FileError(kCodePathFileAccessError, "opening " + path);
  }
  if (static_cast<std::uint64_t>(status_.identity.size) >= kAdviseSequentialFrom)
    calls_.AdviseSequential(fd_);
}

InputFile::~InputFile() {
  Close();
}

// A file that says it is empty is read all the same: some regular files
// (those of /proc) have a size of 0 and bytes to give.
std::size_t InputFile::Read(char* buffer, std::size_t size) {
  const auto file_size = static_cast<std::uint64_t>(status_.identity.size);
  if (file_size > 0) {
    if (read_ >= file_size) return 0;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, file_size - read_));
  }
  std::size_t count = 0;
  if (const int error = calls_.Read(fd_, buffer, size, count))
    ThrowFileError(calls_, error, "reading", path_);
  read_ += count;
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
  if (queued_writes_) queued_writes_->Drain();
  queued_writes_.reset();
  StopBackgroundSync();
  CloseDescriptor(fd_);
  Release();
}

void WorkFile::CloseDescriptor(int& fd) {
  if (fd < 0) return;
  calls_.Close(fd);
  fd = -1;
}

bool WorkFile::NameLeadsTo(int fd, FileStatus& open) {
  FileStatus named;
  return calls_.Status(path_, false, named) == 0 && calls_.StatusOf(fd, open) == 0 &&
         named.identity.SameFile(open.identity);
}

bool WorkFile::NameLeadsTo(const FileIdentity& file) {
  FileStatus named;
  return calls_.Status(path_, false, named) == 0 && named.identity.SameFile(file);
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
    if (NameLeadsTo(fd, status_)) return fd;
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
  if (const int error = OpenToLock(calls_, path_, old)) {
    if (error == ENOENT) return;  // gone meanwhile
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
void WorkFile::RefuseLeftover(int error) {
  FileStatus status;
  const bool denied = error == EACCES || error == EPERM;
  if (denied && calls_.Status(path_, false, status) == 0 && status.owner != calls_.ProcessUser())
    throw LeftByAnotherUser(path_);
  ThrowFileError(calls_, error, "creating", path_);
}

// Past the size at which a thread pays, the writes go to a thread of their
// own; the first bytes, and every byte of a small listing, are written here.
void WorkFile::Write(const char* data, std::size_t size) {
  if (!queued_writes_ && size > 0 && taken_ >= ThreadedWritesFrom::bytes()) StartQueuedWrites();
  const int error = queued_writes_ ? queued_writes_->Write(data, size) : WriteOut(data, size);
  if (error != 0) ThrowWriteFailure(error);
  taken_ += size;
}

// Where the system gives no thread, the writes go on from the pass's own.
void WorkFile::StartQueuedWrites() {
  if (threads_refused_) return;
  try {
    queued_writes_ = std::make_unique<QueuedWrites>(
        [this](const char* bytes, std::size_t count) { return WriteOut(bytes, count); });
  } catch (const std::system_error&) {
    threads_refused_ = true;
  }
}

void WorkFile::ThrowWriteFailure(int error) {
  ThrowFileError(calls_, error, "writing", path_);
}

// Every write is complete or fails: the errno of its failure, or 0.
int WorkFile::WriteOut(const char* data, std::size_t size) {
  if (const int error = WriteWhole(calls_, fd_, data, size)) return error;
  written_ += size;
  if (written_ - writeback_from_ >= kWritebackStep) StartWritebackOfWritten();
  return 0;
}

void WorkFile::Flush() {
  if (!queued_writes_) return;
  if (const int error = queued_writes_->Drain()) ThrowWriteFailure(error);
}

void WorkFile::StopWriting() {
  queued_writes_.reset();
}

void WorkFile::StartWriteback() {
  Flush();
  StartWritebackOfWritten();
}

// Asks the kernel to start writing what is written and not yet on its way,
// without waiting for it. Only a hint: Sync still makes it durable.
void WorkFile::StartWritebackOfWritten() {
  if (written_ == writeback_from_) return;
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

void WorkFile::ResetCounts() {
  taken_ = 0;
  written_ = 0;
  writeback_from_ = 0;
  background_sync_from_ = 0;
}

void WorkFile::Restart() {
  // What is thrown away now need not be written, and a failed sync of it
  // does not matter.
  queued_writes_.reset();
  StopBackgroundSync();
  if (const int error = calls_.Truncate(fd_)) ThrowWriteFailure(error);
  ResetCounts();
}

bool WorkFile::Holds(const InputFile& listing) {
  Flush();
  constexpr std::size_t kPiece = 64 * 1024;
  std::vector<char> mine(kPiece), theirs(kPiece);
  for (std::uint64_t at = 0;;) {
    std::size_t mine_count = 0, theirs_count = 0;
    if (calls_.ReadAt(fd_, at, mine.data(), kPiece, mine_count) != 0) return false;
    if (calls_.ReadAt(listing.descriptor(), at, theirs.data(), kPiece, theirs_count) != 0)
      return false;
    if (mine_count != theirs_count ||
        !std::equal(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(mine_count),
                    theirs.begin()))
      return false;
    if (mine_count < kPiece) return true;
    at += mine_count;
  }
}

void WorkFile::TakeAttributes(const InputFile& listing) {
  Flush();
  status_ = CopyFileAttributes(calls_, {listing.path(), listing.descriptor(), listing.status()},
                               {path_, fd_, status_});
}

void WorkFile::Sync() {
  Flush();
  if (const int error = StopBackgroundSync()) ThrowFileError(calls_, error, "syncing", path_);
  if (const int error = calls_.Sync(fd_)) ThrowFileError(calls_, error, "syncing", path_);
}

void WorkFile::Close() {
  queued_writes_.reset();
  StopBackgroundSync();
  if (fd_ < 0) return;
  const int error = calls_.Close(fd_);
  fd_ = -1;
  if (error != 0) ThrowFileError(calls_, error, "closing", path_);
}

void WorkFile::Replaced(int previous_fd, const FileIdentity& previous, bool holds_name) {
  previous_fd_ = previous_fd;
  previous_ = previous;
  name_held_by_previous_ = holds_name;
  if (!holds_name) ClaimNameAgain();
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

std::optional<FileIdentity> WorkFile::previous_listing() const {
  if (previous_fd_ < 0) return std::nullopt;
  return previous_;
}

// The previous listing gives the name up first, so that the name is never
// left unclaimed while this run still needs it.
void WorkFile::LetPreviousListingGo() {
  if (name_held_by_previous_) {
    if (NameLeadsTo(previous_)) calls_.Unlink(path_);
    name_held_by_previous_ = false;
    ClaimNameAgain();
  }
  CloseDescriptor(previous_fd_);
}

int WorkFile::ReopenPreviousListing() {
  int reopened = -1;
  if (previous_fd_ < 0 || ReopenForReading(calls_, previous_fd_, reopened) != 0) return -1;
  return reopened;
}

void WorkFile::CloseRenamedFile() {
  queued_writes_.reset();
  StopBackgroundSync();
  CloseDescriptor(fd_);
}

void WorkFile::ReleasePrevious() {
  if (name_held_by_previous_ && NameLeadsTo(previous_)) calls_.Unlink(path_);
  name_held_by_previous_ = false;
  CloseDescriptor(previous_fd_);
}

void WorkFile::Release() {
  queued_writes_.reset();
  StopBackgroundSync();
  CloseDescriptor(fd_);
  ReleasePrevious();
  if (name_claim_fd_ < 0) return;
  FileStatus open;
  if (NameLeadsTo(name_claim_fd_, open)) calls_.Unlink(path_);
  CloseDescriptor(name_claim_fd_);
}

void WorkFile::Discard() {
  queued_writes_.reset();
  StopBackgroundSync();
  FileStatus open;
  if (fd_ >= 0 && NameLeadsTo(fd_, open)) calls_.Unlink(path_);
  Release();
}

FileIdentity WorkFile::Identity() const {
  FileStatus status;
  if (fd_ < 0 || calls_.StatusOf(fd_, status) != 0) return {};
  return status.identity;
}

FileIdentity WorkFile::Written() const {
  FileIdentity written;
  written.device = status_.identity.device;
  written.inode = status_.identity.inode;
  written.size = static_cast<off_t>(taken_);
  return written;
}

std::string ResolveListingPath(FileCalls& calls, const std::string& path) {
  FileStatus status;
  if (calls.Status(path, false, status) != 0 || status.kind != FileKind::Link) return path;
  std::string resolved;
  if (calls.ResolvePath(path, resolved) != 0) return path;
  return resolved;
}

}  // namespace dabrin
