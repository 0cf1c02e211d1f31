#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files/file_calls.h"

namespace dabrin {

// What makes one run the only one at work on a listing's file, whichever of
// its names each run was given (two conferences sharing one listing): a lock
// file named by the file's device and inode ("dabrin.2049.1234567.lock") in the
// directory every run on the machine shares (FileCalls::LockDirectory),
// locked with an exclusive flock for as long as this object holds it. The
// listing itself is never locked for this: the board's own writers lock it,
// and must not wait behind a whole update.
//
// The directory may be writable by all, with the sticky bit (/run/lock): a
// lock file is made anew, empty and readable by all, so that a run of another
// user can lock it through a descriptor open for reading; one that is there
// is only opened for reading, never through a link, and never written. A lock
// file is deleted when its lock is given up; a run that opened it meanwhile
// finds, once it has the lock, that the name no longer leads to it, and makes
// the file anew. Without a directory to keep them in there are no such locks,
// and the claim of the work file's name is all there is.
class ListingFileLocks {
 public:
  explicit ListingFileLocks(FileCalls& calls) : calls_(calls) {}
  // Gives up every lock.
  ~ListingFileLocks();
  ListingFileLocks(const ListingFileLocks&) = delete;
  ListingFileLocks& operator=(const ListingFileLocks&) = delete;

  // Locks the file each of `names` leads to (a name that leads to no regular
  // file is left out), then checks that each still leads to the same file,
  // and takes the locks once more where one was replaced meanwhile. Throws
  // WorkFileHeld while another run holds one of the locks, or when the names
  // are given other files again (another run is replacing the listing);
  // LeftByAnotherUser for a lock file of another user this run may not open;
  // FileError when a lock file can be neither made nor opened. `first`, where
  // given, is the status of the first name just taken, the first look at it.
  void Take(const std::vector<std::string>& names,
            const std::optional<FileStatus>& first = std::nullopt);
  // Locks `file` too, where it is not locked already: the file a pass
  // reads, should the listing have been replaced by another program since.
  // Throws as Take does.
  void Cover(const FileIdentity& file);
  // Gives up every lock while the listing waits, held by another program,
  // so that a waiting listing keeps no descriptor; Take and Cover take them
  // again, and throw as they do when another run took one meanwhile.
  void GiveUpWhileWaiting() { GiveUp(); }
  // Gives up the lock of `file`, which this run no longer works on (another
  // program put a new listing in its place): a file that no name and no
  // descriptor keeps may give its inode to a new file at once, whose run a
  // lock kept by the old one's device and inode would turn away.
  void Release(const FileIdentity& file);

 private:
  struct Lock {
    FileIdentity file;
    std::string path;
    int fd = -1;
  };
  enum class Opening { Created, Opened, Gone, NoDirectory };

  Opening OpenLockFile(const std::string& path, int& fd);
  void GiveUp();

  FileCalls& calls_;
  std::vector<Lock> locks_;
};

}  // namespace dabrin
