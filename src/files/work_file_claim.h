#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "files/file_calls.h"

namespace dabrin {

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

// The claim of a listing's work file: the file created empty, readable and
// writable by its owner alone, and locked (an exclusive flock) for as long as
// this object holds it, so that a second run on the same listing finds it
// taken and stops before it touches anything. A leftover of a run that ended
// is deleted first; a link of the name is never followed. Once the work file
// has become the listing, the name can be claimed again by a new empty file,
// so that it stays this run's until the run gives it up.
class WorkFileClaim {
 public:
  // Throws WorkFileHeld while another run holds the work file, FileError
  // when it cannot be made.
  WorkFileClaim(FileCalls& calls, std::string path);
  // Closes the file and gives up a name claimed again; the file stays.
  ~WorkFileClaim();
  WorkFileClaim(const WorkFileClaim&) = delete;
  WorkFileClaim& operator=(const WorkFileClaim&) = delete;

  const std::string& path() const { return path_; }
  // The work file, open for reading and writing; -1 once closed.
  int descriptor() const { return fd_; }
  // The file as it was claimed, with the attributes it was given since.
  const FileStatus& status() const { return status_; }
  void set_status(const FileStatus& status) { status_ = status; }
  // True while the work file's name leads to the file `file`.
  bool NameLeadsTo(const FileIdentity& file);
  // Closes the file, reporting a failure of the close itself; its lock goes
  // with it. A second call does nothing.
  void Close();
  // Closes the file, a failure ignored: once it has become the listing, what
  // was written is durable already. The name stays claimed.
  void CloseQuietly();
  // Claims the name again with a new empty file, locked as the first was;
  // nothing when the name was taken meanwhile.
  void ClaimNameAgain();
  // Gives up the name claimed again, deleting that file.
  void GiveUpName();
  // Deletes the work file, if its name still leads to this run's file, and
  // closes it.
  void Discard();
  // While the listing waits for another attempt: the file closed, and its
  // lock with it, so that a queue of held listings keeps no descriptors.
  void CloseWhileWaiting();
  // Opens the file closed while waiting again and takes its lock again.
  // Throws WorkFileHeld when another run holds it, or when its name leads to
  // another file than the one closed, of `written`'s size (another run took
  // the name meanwhile). The file closed is known by its modification and
  // change times too: a new file may be given the inode number it had.
  void OpenAgain(const FileIdentity& written);
  bool closed_while_waiting() const { return closed_as_.has_value(); }

 private:
  int ClaimRound();
  void DeleteLeftover();
  [[noreturn]] void RefuseLeftover(int error);
  void Lock(int fd);
  bool NameLeadsTo(int fd, FileStatus& open);
  bool NameLeadsToClosedFile();

  FileCalls& calls_;
  std::string path_;
  int fd_ = -1;
  FileStatus status_;
  int name_claim_fd_ = -1;
  // The file as it was when it was closed while waiting.
  std::optional<FileIdentity> closed_as_;
};

}  // namespace dabrin
