#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/guarded_ops.h"
#include "files/listing_lease.h"
#include "run/update/commit_gate.h"

namespace dabrin {

// The names of one listing's replacement, all beside the listing's real
// file: the work file that becomes the listing, the backup file that keeps
// the previous listing, the new backup, the previous listing's second name
// (or copy) until the backup file takes it over, and the name a copy is made
// under until it is whole.
struct ReplacementNames {
  explicit ReplacementNames(const std::string& listing_path)
      : listing(listing_path),
        work_file(listing_path + ".###"),
        backup(listing_path + ".BAK"),
        new_backup(listing_path + ".BAK.###"),
        backup_copy(listing_path + ".BAK.###.part") {}
  std::string listing;
  // What takes the listing's place: the work file, or for a restore the
  // backup file.
  std::string work_file;
  std::string backup;
  std::string new_backup;
  std::string backup_copy;
  // The backups kept: the backup file the newest, the older ones under
  // GenerationName.
  int generations = 1;
};

// The name of the backup `generation` places from the newest (1, the backup
// file): LISTING.BA2 ... LISTING.BA9, names no listing, sweep or work file
// takes, and 8.3 names where the listing's is.
std::string GenerationName(const ReplacementNames& names, int generation);

// Makes room for a new backup file while there is one: each older backup
// moves one place on, up to the first free place or the last kept, whose
// backup goes. Once the backup file has moved (a run stopped after that), it
// does nothing, so that a second call after a stop moves nothing twice.
// False when a rename failed; the error record says why.
bool MoveOlderBackups(FileOperations& files, const ReplacementNames& names);

// The names a listing's update may give in a message: the listing's file,
// its work file, backup and new backup, and its directory.
std::vector<std::string> UpdateNames(const ReplacementNames& names);

// Replaced: the work file is the listing, the backup file the previous
// listing, all of it durable. Held: another program holds the listing (or
// the system reports a failure that may pass); a later attempt may succeed.
// Changed: the listing is no longer the file the pass read. GaveWay: another
// program opened the listing for writing since the pass read it (its lease
// broke), and the attempt let it in. Failed: nothing can succeed; the listing
// and the backup file are as they were.
enum class AttemptOutcome { Replaced, Held, Changed, GaveWay, Failed };

// How the file that takes the listing's place gets its name: a work file
// swaps names with the listing where the file system can (the work file's
// name then leads to the previous listing, still held, and stays taken), and
// is renamed over it elsewhere; a restore's backup is renamed.
enum class Commit { ExchangeWhereAble, Rename };

// One attempt at a listing's replacement by its finished work file. At every
// moment the listing's name holds a complete listing, and the backup file
// either the backup it had or the listing as it was when it was replaced.
class ListingReplacement {
 public:
  // `work_file` is the file as this run wrote it: its device, inode and size.
  ListingReplacement(FileOperations& files, const ReplacementNames& names,
                     const FileIdentity& listing_read, const FileIdentity& work_file,
                     CommitGate& gate, Commit commit = Commit::ExchangeWhereAble)
      : files_(files),
        names_(names),
        read_(listing_read),
        work_(work_file),
        gate_(gate),
        commit_(commit) {}

  // Throws FileError when the listing was replaced but its backup could not
  // be put in place; SignalStop when a stop came before the rename,
  // everything as it was. The directory is made durable by the caller
  // (SyncListingDirectory), once for the listings of a directory replaced one
  // after the other, before any is reported replaced.
  AttemptOutcome Attempt();
  // The backup file was found to be a second name of the listing as read:
  // the previous listing takes its name all the same.
  void BackupIsListing() { backup_is_listing_ = true; }
  // The lease held on the listing: the attempt gives way once it breaks, up
  // to the rename, and holds the listing open for reading only, as the lease
  // asks. `since_the_pass`: it was taken before the pass read the listing.
  void WatchedBy(ListingLease* lease, bool since_the_pass) {
    lease_ = lease;
    leased_since_pass_ = since_the_pass;
  }

  // `record` is given the name of the new backup's file before it can
  // become the backup (see run_record.h); best effort.
  void RecordWith(std::function<void(const std::string& file)> record) {
    record_ = std::move(record);
  }
  // For a restore whose listing is a new file: the backup it was made from,
  // which goes once the listing is replaced (its bytes are the listing's).
  void GoesWithTheReplacement(std::string backup) { restored_from_ = std::move(backup); }

  // After Failed: what failed, as a fatal stop names it ("Disk full while
  // copying DIR1 to DIR1.BAK.###.part"), where the system gave a cause.
  const std::string& cause() const { return cause_; }

 private:
  class HeldListing;

  AttemptOutcome Outcome(const std::string& doing);
  AttemptOutcome Discarded(AttemptOutcome outcome);
  AttemptOutcome LeftoverOutcome();
  bool WorkFileIsThisRuns();
  bool WriterCame();
  std::optional<AttemptOutcome> MakeNewBackup();
  std::optional<AttemptOutcome> CopyNewBackup();
  AttemptOutcome CommitReplacement(HeldListing& listing);
  bool PutWorkFileInPlace();
  void KeepBackup();

  FileOperations& files_;
  const ReplacementNames& names_;
  FileIdentity read_;
  FileIdentity work_;
  CommitGate& gate_;
  Commit commit_;
  std::string cause_;
  bool exchanged_ = false;
  bool backup_is_listing_ = false;
  ListingLease* lease_ = nullptr;
  bool leased_since_pass_ = false;
  std::function<void(const std::string& file)> record_;
  std::string restored_from_;
};

// A new backup left by a run that was stopped: the listing's second name or
// copy from before its replacement is deleted; the previous listing of a
// replacement whose backup step did not happen becomes the backup file.
// False when it could not be settled; the error record says why.
bool SettleLeftoverNewBackup(FileOperations& files, const ReplacementNames& names,
                             const FileIdentity& listing_read);

// Renames the new backup over the backup, also where both are names of one
// file; the error record says how it went.
void RenameOverBackup(FileOperations& files, const ReplacementNames& names);

// Makes the renames of a replaced listing durable: syncs its directory.
// Throws FileError when that fails.
void SyncListingDirectory(FileOperations& files, const std::string& listing);

// Throws FileError for the failure the error record holds after a step that
// came once the listing was replaced.
[[noreturn]] void ThrowAfterReplacement(FileOperations& files, const std::string& place,
                                        const std::string& name);

}  // namespace dabrin
