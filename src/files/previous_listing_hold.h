#pragma once

#include "files/file_calls.h"
#include "files/work_file_claim.h"

namespace dabrin {

// The previous listing, held with its locks once the work file has taken its
// place, so that a writer that waits to lock it waits until the run has
// looked for it. Where the two swapped names, the work file's name leads to
// the previous listing, whose lock is then the claim that turns another run
// away; otherwise the claim takes the name again with a new file.
class PreviousListingHold {
 public:
  // `fd` is the previous listing, open with its locks, as it was read.
  PreviousListingHold(FileCalls& calls, int fd, const FileIdentity& previous, WorkFileClaim& claim,
                      bool holds_name);
  ~PreviousListingHold();
  PreviousListingHold(const PreviousListingHold&) = delete;
  PreviousListingHold& operator=(const PreviousListingHold&) = delete;

  bool held() const { return fd_ >= 0; }
  // The previous listing as it was read.
  const FileIdentity& identity() const { return previous_; }
  // The previous listing opened again for reading, holding none of its
  // locks, so that it can be read after it is let go, whether or not a name
  // still leads to it; -1 where it is not held or cannot be opened.
  int Reopen();
  // Lets a writer that waits for it in: the work file's name is claimed
  // again by a new file first, where the previous listing held it.
  void LetGo();

 private:
  FileCalls& calls_;
  int fd_;
  FileIdentity previous_;
  WorkFileClaim& claim_;
  bool holds_name_;
};

}  // namespace dabrin
