#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/file_calls.h"
#include "files/listing_files.h"
#include "files/work_file_claim.h"
#include "files/work_file_writer.h"
#include "listing/byte_stream.h"

namespace dabrin {

// A listing's work file: its claim (see WorkFileClaim) and the pass's output
// into it (see WorkFileWriter).
class WorkFile : public ByteSink {
 public:
  // Throws WorkFileHeld while another run holds the work file.
  WorkFile(FileCalls& calls, const std::string& path);
  // Writes what Write was given and closes the file, ignoring any error, and
  // gives up a name claimed again; the work file itself stays unless
  // discarded.
  ~WorkFile() override = default;
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  void Write(const char* data, std::size_t size) override { writer_.Write(data, size); }
  void Expect(std::uint64_t bytes) { writer_.Expect(bytes); }
  void Flush() { writer_.Flush(); }
  void StopWriting() { writer_.StopWriting(); }
  void Restart() { writer_.Restart(); }
  void StartWriteback() { writer_.StartWriteback(); }
  void Sync() { writer_.Sync(); }
  // Gives the work file the permissions, owner, ACL and extended attributes
  // of the open file it is to replace, where they differ. Best effort: a
  // refusal is no error.
  void TakeAttributes(const InputFile& listing);
  // Closes the file, reporting a failure of the close itself, and so gives
  // up the lock; a second call does nothing.
  void Close();
  // Deletes the work file, if its name still leads to this run's file, and
  // closes it: the run ends without replacing the listing.
  void Discard();
  // Once the file has become the listing: closes it, which lets go of the
  // lock it took with it; the claimed name stays this run's.
  void CloseRenamedFile();
  // While the listing waits for another attempt, the file (complete and
  // synced) is closed, its lock with it; OpenAgain opens it again and takes
  // the lock again, throwing WorkFileHeld where another run has the file or
  // its name leads to another file than the one written. OpenAgain does
  // nothing for a file that was not closed while waiting.
  void CloseWhileWaiting();
  void OpenAgain();

  WorkFileClaim& claim() { return claim_; }
  const std::string& path() const { return claim_.path(); }
  // The bytes given to Write since the file was created or emptied.
  std::uint64_t size() const { return writer_.size(); }
  // The file as it stands now; the run replaces the listing only with this.
  FileIdentity Identity() const;
  // The file as this run made it: its device and inode, and the size it has
  // once everything given to Write is in it.
  FileIdentity Written() const;

 private:
  FileCalls& calls_;
  WorkFileClaim claim_;
  WorkFileWriter writer_;
};

}  // namespace dabrin
