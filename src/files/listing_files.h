#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/file_calls.h"
#include "listing/byte_stream.h"

namespace dabrin {

// A file opened for reading only, taking no lock, so that other programs may
// read and write it meanwhile (the listing, dabrin.cfg). The open never
// waits (a FIFO put at the name is no reason to block), and only a regular
// file is accepted. It is read up to the size it had when it was opened: a
// file that grew meanwhile has changed, which the run finds by its identity
// and reads again. Every failure throws FileError with the file's name in
// the place.
class InputFile : public ByteSource {
 public:
  InputFile(FileCalls& calls, const std::string& path);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Reads into the caller's buffer; 0 only at the end of the file.
  std::size_t Read(char* buffer, std::size_t size) override;
  // Closes the file; a second call does nothing.
  void Close();

  const std::string& path() const { return path_; }
  int descriptor() const { return fd_; }
  // The file as it was when it was opened, and its names (hard links) then.
  const FileIdentity& identity() const { return status_.identity; }
  const FileStatus& status() const { return status_; }
  nlink_t links() const { return status_.links; }

 private:
  FileCalls& calls_;
  std::string path_;
  int fd_ = -1;
  FileStatus status_;
  std::uint64_t read_ = 0;  // bytes read so far
};

using ListingFile = InputFile;
using ConfigFile = InputFile;

// Thrown when another run of Dabrin holds the work file of the listing: that
// run is updating the listing, and this one must touch nothing.
class WorkFileHeld : public std::runtime_error {
 public:
  WorkFileHeld() : std::runtime_error("the work file is held by another run") {}
};

// Thrown when a file of another user stands under a name the run must use,
// which it may neither take nor delete (a sticky shared directory): "DIR1.###:
// left by another user; remove it".
class LeftByAnotherUser : public std::runtime_error {
 public:
  explicit LeftByAnotherUser(const std::string& name)
      : std::runtime_error(name + ": left by another user; remove it") {}
};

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

// The work file: created empty, readable and writable by its owner alone,
// and locked (an exclusive flock) for as long as this object holds it, so
// that a second run on the same listing finds it taken and stops before it
// touches anything. A leftover work file of a run that ended is deleted
// first; a link of the name is never followed. Every write is complete or
// throws FileError; past ThreadedWritesFrom::bytes() the writes are made on
// a thread of their own, and a failure is thrown by a later Write or by
// Flush.
class BackgroundSync;
class QueuedWrites;

class WorkFile : public ByteSink {
 public:
  // Throws WorkFileHeld while another run holds the work file.
  WorkFile(FileCalls& calls, const std::string& path);
  // Writes what Write was given and closes the file if Close was not called,
  // ignoring any error, and gives up a name claimed again; the work file
  // itself stays unless discarded.
  ~WorkFile() override;
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  void Write(const char* data, std::size_t size) override;
  // Waits until every byte given to Write is in the file.
  void Flush();
  // Stops writing at once, after the write in flight: for a pass that
  // ended early, whose bytes nobody wants.
  void StopWriting();
  // Empties the file for a new pass; it stays this run's, locked.
  void Restart();
  // True when the file holds exactly the bytes of `listing`, each read
  // where it stands, the file offsets left as they are.
  bool Holds(const InputFile& listing);
  // Gives the work file the permissions, owner, ACL and extended attributes
  // of the open file it is to replace, where they differ. Best effort: a
  // refusal is no error.
  void TakeAttributes(const InputFile& listing);
  // Starts the writeback of what was written since the last start, and now
  // and then a sync of it on a thread of its own; Write does so every few
  // megabytes. Only a head start: Sync makes it durable.
  void StartWriteback();
  // Makes everything written so far durable (fsync).
  void Sync();
  // Closes the file, reporting a failure of the close itself, and so gives
  // up the lock; a second call does nothing.
  void Close();
  // Once the file has become the listing in place of `previous`, open as
  // `previous_fd` with its locks: the previous listing stays held until
  // Release, so that a writer that waits for it waits until the run has
  // looked for it. Where `holds_name`, the work file's name now leads to
  // the previous listing, whose lock is then the claim that turns another
  // run away; else the name is claimed again by a new empty file, locked as
  // the first was (nothing when the name was taken meanwhile).
  void Replaced(int previous_fd, const FileIdentity& previous, bool holds_name);
  // The previous listing held since Replaced, as it was read.
  std::optional<FileIdentity> previous_listing() const;
  // Lets a writer that waits for the previous listing in: the work file's
  // name is claimed again by a new file first, where the previous listing
  // held it.
  void LetPreviousListingGo();
  // The previous listing opened again for reading, holding none of its
  // locks, so that it can be read after it is let go, whether or not a name
  // still leads to it; -1 where it is not held or cannot be opened.
  int ReopenPreviousListing();
  // Once the file has become the listing: closes it, which lets go of the
  // lock it took with it; the claimed name stays this run's.
  void CloseRenamedFile();
  // Closes the file once it has become the listing, and gives up the name
  // claimed again; what was written is durable already, so a failing close
  // changes nothing.
  void Release();
  // Deletes the work file, if its name still leads to this run's file, and
  // closes it: the run ends without replacing the listing.
  void Discard();

  const std::string& path() const { return path_; }
  // The bytes given to Write since the file was created or emptied.
  std::uint64_t size() const { return taken_; }
  // The file as it stands now; the run replaces the listing only with this.
  FileIdentity Identity() const;
  // The file as this run made it: its device and inode, and the size it has
  // once everything given to Write is in it.
  FileIdentity Written() const;

 private:
  // Waits for the background sync to end; the errno of a failed one, or 0.
  int StopBackgroundSync();
  int ClaimRound();
  void DeleteLeftover();
  [[noreturn]] void RefuseLeftover(int error);
  void Lock(int fd);
  void CloseDescriptor(int& fd);
  bool NameLeadsTo(int fd, FileStatus& open);
  bool NameLeadsTo(const FileIdentity& file);
  void ClaimNameAgain();
  void ReleasePrevious();
  void StartQueuedWrites();
  int WriteOut(const char* data, std::size_t size);
  void StartWritebackOfWritten();
  void ThrowWriteFailure(int error);
  void ResetCounts();

  FileCalls& calls_;
  std::string path_;
  int fd_ = -1;
  // The work file as it was claimed, with the attributes it was given.
  FileStatus status_;
  int name_claim_fd_ = -1;
  // The listing this one replaced, and whether the work file's name leads
  // to it.
  int previous_fd_ = -1;
  FileIdentity previous_;
  bool name_held_by_previous_ = false;
  std::uint64_t taken_ = 0;           // bytes given to Write since the file was emptied
  std::uint64_t written_ = 0;         // bytes in the file since it was emptied
  std::uint64_t writeback_from_ = 0;  // the first byte whose writeback is not started
  std::uint64_t background_sync_from_ = 0;
  std::unique_ptr<BackgroundSync> background_sync_;
  std::unique_ptr<QueuedWrites> queued_writes_;
  bool threads_refused_ = false;
};

// The file the listing path leads to: the path itself unless it is a
// symbolic link, which is resolved (to an absolute path), so that the file it
// points to is replaced and the link stays as it is. A path that cannot be
// resolved is returned as it stands.
std::string ResolveListingPath(FileCalls& calls, const std::string& path);

}  // namespace dabrin
