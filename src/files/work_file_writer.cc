#include "files/work_file_writer.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "files/file_error.h"
#include "listing/pass_buffer.h"

namespace dabrin {
namespace {

// The work file's writeback is started every this many bytes, so that the
// disk writes while the pass goes on and the final sync waits for little.
constexpr std::uint64_t kWritebackStep = 4 * 1024 * 1024;
// A large work file is synced on a thread of its own every this many bytes:
// the disk's flush of what was written (often the longest wait of all) then
// overlaps the pass, and the final sync finds little left to do.
constexpr std::uint64_t kBackgroundSyncStep = 16 * 1024 * 1024;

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
// next one. The thread is woken once per buffer, and only when it waits for
// one. The first failure stops the writing and is returned by every call
// after it.
class QueuedWrites {
 public:
  using WriteOut = std::function<int(const char*, std::size_t)>;

  explicit QueuedWrites(WriteOut write_out) : write_out_(std::move(write_out)) {
    thread_ = ThreadWithoutSignals([this] { Run(); });
  }
  ~QueuedWrites() { Abandon(); }
  QueuedWrites(const QueuedWrites&) = delete;
  QueuedWrites& operator=(const QueuedWrites&) = delete;

  // Takes a copy of the bytes; the errno of a failed write, or 0.
  int Write(const char* data, std::size_t size) {
    std::unique_lock lock(mutex_);
    while (size > 0 && error_ == 0) {
      if (filling_.size() == 0 && !TakeFreeBuffer(lock, filling_)) break;
      const std::size_t piece = std::min(size, filling_.size() - filling_size_);
      std::memcpy(filling_.data() + filling_size_, data, piece);
      filling_size_ += piece;
      data += piece;
      size -= piece;
      if (filling_size_ == filling_.size()) QueueFilling();
    }
    return error_;
  }

  // Waits until every byte taken is written; the errno of a failed write,
  // or 0.
  int Drain() {
    std::unique_lock lock(mutex_);
    if (filling_size_ > 0) QueueFilling();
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
  // The pass copies into one while the thread writes another, with one to
  // spare. The pass's own buffer stays small enough to stay in the
  // processor's cache: handing that buffer itself to the thread, to be
  // written from, measured slower than this one copy, since the pass's
  // stores then go to memory that the thread's core has just read.
  static constexpr std::size_t kBufferSize = 1 << 20;
  static constexpr int kBuffers = 3;

  struct Queued {
    PassBuffer buffer;
    std::size_t size;
  };

  // A written buffer into `taken`, or a new one while there are fewer than
  // kBuffers; false when the writing failed while this waited.
  bool TakeFreeBuffer(std::unique_lock<std::mutex>& lock, PassBuffer& taken) {
    if (free_.empty() && buffers_ < kBuffers) {
      ++buffers_;
      taken = PassBuffer(kBufferSize);
      return true;
    }
    done_.wait(lock, [this] { return error_ != 0 || !free_.empty(); });
    if (error_ != 0) return false;
    taken = std::move(free_.back());
    free_.pop_back();
    return true;
  }

  void QueueFilling() {
    Queue(std::move(filling_), filling_size_);
    filling_size_ = 0;
  }

  // The thread is woken only where it waits for work.
  void Queue(PassBuffer buffer, std::size_t size) {
    queued_.push_back({std::move(buffer), size});
    if (waiting_) queued_changed_.notify_one();
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      waiting_ = true;
      queued_changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      waiting_ = false;
      if (stopping_) return;
      Queued queued = std::move(queued_.front());
      queued_.pop_front();
      writing_ = true;
      lock.unlock();
      const int error = error_ == 0 ? WriteOutSafely(queued.buffer.data(), queued.size) : 0;
      lock.lock();
      writing_ = false;
      if (error != 0 && error_ == 0) error_ = error;
      free_.push_back(std::move(queued.buffer));
      done_.notify_all();
    }
  }

  // What the pass's own thread would throw ends the writing as a failure.
  int WriteOutSafely(const char* data, std::size_t size) {
    try {
      return write_out_(data, size);
    } catch (const std::system_error& error) {
      return error.code().value() != 0 ? error.code().value() : EIO;
    } catch (...) {
      return ENOMEM;
    }
  }

  WriteOut write_out_;
  std::mutex mutex_;
  std::condition_variable queued_changed_;  // a buffer queued, or stopping
  std::condition_variable done_;            // a buffer written
  std::vector<PassBuffer> free_;
  std::deque<Queued> queued_;
  PassBuffer filling_;
  std::size_t filling_size_ = 0;
  int buffers_ = 0;  // free, queued, being written or filling
  bool waiting_ = false;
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

WorkFileWriter::WorkFileWriter(FileCalls& calls, int fd, std::string path)
    : calls_(calls), fd_(fd), path_(std::move(path)) {}

WorkFileWriter::~WorkFileWriter() {
  if (queued_writes_) queued_writes_->Drain();
  Stop();
}

void WorkFileWriter::Stop() {
  queued_writes_.reset();
  StopBackgroundSync();
}

// Past the size at which a thread pays, the writes go to a thread of their
// own; the first bytes of a listing of unknown size, and every byte of a
// small listing, are written here.
void WorkFileWriter::Write(const char* data, std::size_t size) {
  if (!queued_writes_ && size > 0 && std::max(taken_, expected_) >= ThreadedWritesFrom::bytes())
    StartQueuedWrites();
  const int error = queued_writes_ ? queued_writes_->Write(data, size) : WriteOut(data, size);
  if (error != 0) ThrowWriteFailure(error);
  taken_ += size;
}

// Where the system gives no thread, the writes go on from the pass's own.
void WorkFileWriter::StartQueuedWrites() {
  if (threads_refused_) return;
  try {
    queued_writes_ = std::make_unique<QueuedWrites>(
        [this](const char* bytes, std::size_t count) { return WriteOut(bytes, count); });
  } catch (const std::system_error&) {
    threads_refused_ = true;
  }
}

void WorkFileWriter::ThrowWriteFailure(int error) {
  ThrowFileError(calls_, error, "writing", path_);
}

// Every write is complete or fails: the errno of its failure, or 0.
int WorkFileWriter::WriteOut(const char* data, std::size_t size) {
  if (const int error = WriteWhole(calls_, fd_, data, size)) return error;
  written_ += size;
  if (written_ - writeback_from_ >= kWritebackStep) StartWritebackOfWritten();
  return 0;
}

void WorkFileWriter::Flush() {
  if (!queued_writes_) return;
  if (const int error = queued_writes_->Drain()) ThrowWriteFailure(error);
}

void WorkFileWriter::StopWriting() {
  queued_writes_.reset();
}

void WorkFileWriter::StartWriteback() {
  Flush();
  StartWritebackOfWritten();
}

// Asks the kernel to start writing what is written and not yet on its way,
// without waiting for it. Only a hint: Sync still makes it durable.
void WorkFileWriter::StartWritebackOfWritten() {
  if (written_ == writeback_from_) return;
  calls_.StartWriteback(fd_, writeback_from_, written_ - writeback_from_);
  writeback_from_ = written_;
  if (written_ - background_sync_from_ >= kBackgroundSyncStep) {
    if (!background_sync_) background_sync_ = std::make_unique<BackgroundSync>(calls_, fd_);
    background_sync_->Request();
    background_sync_from_ = written_;
  }
}

int WorkFileWriter::StopBackgroundSync() {
  if (!background_sync_) return 0;
  const int error = background_sync_->Stop();
  background_sync_.reset();
  return error;
}

// What is thrown away now need not be written, and a failed sync of it does
// not matter.
void WorkFileWriter::Restart() {
  Stop();
  if (const int error = calls_.Truncate(fd_)) ThrowWriteFailure(error);
  taken_ = 0;
  written_ = 0;
  writeback_from_ = 0;
  background_sync_from_ = 0;
}

void WorkFileWriter::Sync() {
  Flush();
  if (const int error = StopBackgroundSync()) ThrowFileError(calls_, error, "syncing", path_);
  if (const int error = calls_.Sync(fd_)) ThrowFileError(calls_, error, "syncing", path_);
}

}  // namespace dabrin
