#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "files/file_calls.h"
#include "listing/byte_stream.h"

namespace dabrin {

// The size from which a work file is written on a thread of its own while
// the pass goes on: below it a thread costs more than it saves. Tests set it
// lower for as long as an object of this class lives, to try that form on
// small listings.
class ThreadedWritesFrom {
 public:
  static constexpr std::uint64_t kBytes = 4 * 1024 * 1024;
  explicit ThreadedWritesFrom(std::uint64_t bytes);
  ~ThreadedWritesFrom();
  ThreadedWritesFrom(const ThreadedWritesFrom&) = delete;
  ThreadedWritesFrom& operator=(const ThreadedWritesFrom&) = delete;
  static std::uint64_t bytes();

 private:
  std::uint64_t previous_;
};

class BackgroundSync;
class QueuedWrites;

// The pass's output into the work file open as a descriptor it does not own.
// Every write is complete or throws FileError naming the file; past
// ThreadedWritesFrom::bytes() the writes are made on a thread of their own,
// and a failure is thrown by a later Write or by Flush. The kernel is told
// to start writing back every few megabytes, and a large file is synced
// along the way, so that the final Sync waits for little.
class WorkFileWriter : public ByteSink {
 public:
  WorkFileWriter(FileCalls& calls, int fd, std::string path);
  // Writes what Write was given, ignoring any error, and ends its threads.
  ~WorkFileWriter() override;
  WorkFileWriter(const WorkFileWriter&) = delete;
  WorkFileWriter& operator=(const WorkFileWriter&) = delete;

  void Write(const char* data, std::size_t size) override;
  // The pass is to write about `bytes`: past ThreadedWritesFrom::bytes() the
  // writes go to their thread from the first byte on.
  void Expect(std::uint64_t bytes) { expected_ = bytes; }
  // Waits until every byte given to Write is in the file.
  void Flush();
  // Stops writing at once, after the write in flight: for a pass that
  // ended early, whose bytes nobody wants.
  void StopWriting();
  // Empties the file for a new pass.
  void Restart();
  // Starts the writeback of what was written since the last start; only a
  // head start: Sync makes it durable.
  void StartWriteback();
  // Makes everything written so far durable (fsync).
  void Sync();
  // Ends the threads; nothing more is written.
  void Stop();
  // The file, once stopped, opened again as `fd`.
  void UseDescriptor(int fd) { fd_ = fd; }
  // The bytes given to Write since the file was created or emptied.
  std::uint64_t size() const { return taken_; }

 private:
  int StopBackgroundSync();
  void StartQueuedWrites();
  int WriteOut(const char* data, std::size_t size);
  void StartWritebackOfWritten();
  [[noreturn]] void ThrowWriteFailure(int error);

  FileCalls& calls_;
  int fd_;
  std::string path_;
  std::uint64_t taken_ = 0;           // bytes given to Write since the file was emptied
  std::uint64_t expected_ = 0;        // bytes the pass is to write, where told
  std::uint64_t written_ = 0;         // bytes in the file since it was emptied
  std::uint64_t writeback_from_ = 0;  // the first byte whose writeback is not started
  std::uint64_t background_sync_from_ = 0;
  std::unique_ptr<BackgroundSync> background_sync_;
  std::unique_ptr<QueuedWrites> queued_writes_;
  bool threads_refused_ = false;
};

}  // namespace dabrin
