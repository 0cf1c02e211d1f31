#include "run/update/listing_replacement.h"

#include <cerrno>

#include "files/file_error.h"
#include "files/listing_files.h"
#include "files/path_parts.h"
#include "files/work_file_claim.h"

namespace dabrin {

// The listing's descriptor with its locks, given back however the attempt
// ends, unless the gate took it.
class ListingReplacement::HeldListing {
 public:
  HeldListing(FileOperations& files, const std::string& listing, bool reading)
      : files_(files), fd_(files.HoldFile(listing, reading)) {}
  ~HeldListing() { Release(); }
  HeldListing(const HeldListing&) = delete;
  HeldListing& operator=(const HeldListing&) = delete;

  bool held() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  // Another holds it from here on.
  void Handed() { fd_ = -1; }
  void Release() {
    if (fd_ >= 0) files_.Close(fd_);
    fd_ = -1;
  }

 private:
  FileOperations& files_;
  int fd_;
};

std::vector<std::string> UpdateNames(const ReplacementNames& names) {
  return {names.listing, names.work_file, names.backup, names.new_backup,
          DirectoryOf(names.listing)};
}

void ThrowAfterReplacement(FileOperations& files, const std::string& place,
                           const std::string& name) {
  const int error = files.LastErrno();
  const bool directory_exists = error != ENOENT || files.DirectoryOfExists(name);
  throw FileError(FatalCodeForErrno(error, directory_exists), place);
}

// Only a lock, or a failure the system says may pass, is worth waiting for.
AttemptOutcome ListingReplacement::Outcome(const std::string& doing) {
  const int code = files_.LastFileError();
  if (code == kCodeSharingViolation || code == kCodeLockViolation) return AttemptOutcome::Held;
  if (code == kCodeFileAlreadyExists) return AttemptOutcome::Held;
  const int error = files_.LastErrno();
  if (error != 0) {
    const bool directory_exists = error != ENOENT || files_.DirectoryOfExists(names_.listing);
    cause_ = FatalStopText(FileError(FatalCodeForErrno(error, directory_exists), doing));
  }
  return AttemptOutcome::Failed;
}

// The listing stays locked from the first look to the rename, so that a
// writer that locks it waits and writes into the new listing. The work file
// and the backup file are looked at first, while nothing has changed: a work
// file that is no longer this run's, or a backup file that may not be
// replaced (it must take the previous listing once it is replaced), fails
// the attempt there. A break of the lease is seen by the last look before
// the rename.
//
// Under a lease taken before the pass the listing needs no look before its
// new backup's link: no program changes its bytes without breaking the
// lease, and a file put in its place is seen by the last look; otherwise
// the listing's change time, which the link changes, is looked at before it.
AttemptOutcome ListingReplacement::Attempt() {
  const bool leased = lease_ != nullptr && lease_->held();
  HeldListing listing(files_, names_.listing, leased);
  if (!listing.held()) {
    return files_.LastErrno() == ENOENT ? AttemptOutcome::Changed
                                        : Outcome("locking " + names_.listing);
  }
  if (!WorkFileIsThisRuns() || !files_.Replaceable(names_.backup)) return AttemptOutcome::Failed;
  const bool unchanged_unless_broken = leased && leased_since_pass_;
  if (!unchanged_unless_broken && files_.Identify(names_.listing) != read_)
    return AttemptOutcome::Changed;
  if (const std::optional<AttemptOutcome> failure = MakeNewBackup()) return *failure;
  // The last look before the rename: a change the board made up to here is
  // read again, not lost. The new backup's link changed the listing's
  // change time, not its bytes.
  const std::optional<FileIdentity> linked = files_.Identify(names_.listing);
  if (!linked || !linked->SameContents(read_)) return Discarded(AttemptOutcome::Changed);
  return CommitReplacement(listing);
}

bool ListingReplacement::WriterCame() {
  return lease_ != nullptr && lease_->Broken();
}

// The work file's name leads to the file this run wrote, whole.
bool ListingReplacement::WorkFileIsThisRuns() {
  const std::optional<FileIdentity> work = files_.Identify(names_.work_file);
  return work && work->SameFile(work_) && work->size == work_.size;
}

// A new backup left under its name that could not be settled: another
// user's file, which this run may not touch, or a failure of the system.
AttemptOutcome ListingReplacement::LeftoverOutcome() {
  const int error = files_.LastErrno();
  if ((error == EACCES || error == EPERM) && files_.OwnedByAnotherUser(names_.new_backup)) {
    cause_ = LeftByAnotherUser(names_.new_backup).what();
    return AttemptOutcome::Failed;
  }
  return Outcome("renaming " + names_.new_backup + " to " + names_.backup);
}

// Ends the attempt with `outcome`, the new backup deleted.
AttemptOutcome ListingReplacement::Discarded(AttemptOutcome outcome) {
  files_.EraseFile(names_.new_backup);
  return outcome;
}

// Whatever another run may still be writing (a locked work file of a
// listing named like this one's new backup) is left alone.
bool SettleLeftoverNewBackup(FileOperations& files, const ReplacementNames& names,
                             const FileIdentity& listing_read) {
  const std::optional<FileIdentity> leftover = files.Identify(names.new_backup);
  if (!leftover) return true;
  if (!leftover->SameFile(listing_read)) {
    files.TestFileNotHeld(names.new_backup);
    if (files.FileOpFailed()) return false;
  }
  if (leftover->SameFile(listing_read) || files.SameContents(names.new_backup, names.listing)) {
    files.EraseFile(names.new_backup);
  } else {
    if (!MoveOlderBackups(files, names)) return false;
    RenameOverBackup(files, names);
  }
  return !files.FileOpFailed();
}

// A rename between two names of one file does nothing, so a backup that was
// the same file as the new backup (a second name of its listing) leaves the
// new backup's name behind, which then goes.
void RenameOverBackup(FileOperations& files, const ReplacementNames& names) {
  files.ReplaceFile(names.new_backup, names.backup);
  if (files.FileOpFailed()) return;
  const std::optional<FileIdentity> left = files.Identify(names.new_backup);
  const std::optional<FileIdentity> backup = files.Identify(names.backup);
  if (left && backup && left->SameFile(*backup)) files.EraseFile(names.new_backup);
}

// The previous listing's second name, or where the system refuses one a
// copy of it, made while it is still the file the pass read; nothing when it
// is made, else the outcome that ends the attempt. A new backup that a
// stopped run left under the name is settled first.
std::optional<AttemptOutcome> ListingReplacement::MakeNewBackup() {
  files_.LinkFile(names_.listing, names_.new_backup);
  if (files_.LastFileError() == kCodeFileAlreadyExists) {
    if (!SettleLeftoverNewBackup(files_, names_, read_)) return LeftoverOutcome();
    files_.LinkFile(names_.listing, names_.new_backup);
  }
  if (files_.LastFileError() == kCodeAdvancedFeatureUnavailable) return CopyNewBackup();
  if (files_.FileOpFailed()) return Outcome("linking " + names_.listing);
  // A part that a copy cut short left is no backup.
  files_.EraseFileIfPresent(names_.backup_copy);
  if (record_) record_(names_.new_backup);
  return std::nullopt;
}

// A copy is made under a name of its own and takes the new backup's name only
// once it is whole and durable, so that whatever stands under that name is a
// complete listing. A part that a copy cut short left goes first.
std::optional<AttemptOutcome> ListingReplacement::CopyNewBackup() {
  files_.EraseFile(names_.backup_copy);
  if (!SettleLeftoverNewBackup(files_, names_, read_)) return LeftoverOutcome();
  files_.CopyFile(names_.listing, read_, names_.backup_copy, [this] { gate_.ThrowIfStopped(); });
  if (files_.LastErrno() == ESTALE) return AttemptOutcome::Changed;
  if (files_.FileOpFailed())
    return Outcome("copying " + names_.listing + " to " + names_.backup_copy);
  if (record_) record_(names_.backup_copy);
  files_.RenameFile(names_.backup_copy, names_.new_backup);
  if (!files_.FileOpFailed()) return std::nullopt;
  const AttemptOutcome failure = Outcome("renaming " + names_.backup_copy);
  files_.EraseFile(names_.backup_copy);
  return failure;
}

// The one step that replaces the listing, with the stop signals held back.
// The gate may take the previous listing's descriptor, to hold it (and the
// work file's name that leads to it after an exchange) until the run is
// done with the listing; else the name goes at once.
AttemptOutcome ListingReplacement::CommitReplacement(HeldListing& listing) {
  try {
    gate_.Close();
  } catch (...) {
    files_.EraseFile(names_.new_backup);
    throw;
  }
  // The last look for a writer that takes no lock: one that opens the
  // listing after it waits for the lease, and finds the new listing.
  if (WriterCame()) {
    gate_.Open();
    return Discarded(AttemptOutcome::GaveWay);
  }
  const bool replaced = PutWorkFileInPlace();
  const AttemptOutcome failure =
      replaced ? AttemptOutcome::Replaced : Outcome("renaming " + names_.work_file);
  const bool handed = replaced && gate_.Replaced(listing.descriptor(), read_, exchanged_);
  if (handed) listing.Handed();
  gate_.Open();
  if (!replaced) return Discarded(failure);
  KeepBackup();
  if (exchanged_ && !handed) files_.EraseFile(names_.work_file);
  return AttemptOutcome::Replaced;
}

bool ListingReplacement::PutWorkFileInPlace() {
  if (commit_ == Commit::ExchangeWhereAble) {
    files_.ExchangeFiles(names_.work_file, names_.listing);
    exchanged_ = !files_.FileOpFailed();
    if (files_.LastFileError() != kCodeAdvancedFeatureUnavailable) return exchanged_;
  }
  files_.ReplaceFile(names_.work_file, names_.listing);
  return !files_.FileOpFailed();
}

std::string GenerationName(const ReplacementNames& names, int generation) {
  if (generation <= 1) return names.backup;
  return names.listing + ".BA" + std::to_string(generation);
}

bool MoveOlderBackups(FileOperations& files, const ReplacementNames& names) {
  if (names.generations <= 1 || !files.Identify(names.backup)) return true;
  int free = names.generations;
  for (int generation = 2; generation < names.generations; ++generation) {
    if (!files.Identify(GenerationName(names, generation))) {
      free = generation;
      break;
    }
  }
  for (int generation = free; generation > 1; --generation) {
    files.ReplaceFile(GenerationName(names, generation - 1), GenerationName(names, generation));
    if (files.FileOpFailed()) return false;
  }
  return true;
}

// The listing is replaced: its previous form takes the backup file's name,
// the older backups moved on first. A restore's new listing holds the bytes
// of the backup it was made from, which goes: its place is the one the
// others move into.
void ListingReplacement::KeepBackup() {
  if (restored_from_ != names_.backup) {
    if (!restored_from_.empty()) files_.EraseFile(restored_from_);
    if (!MoveOlderBackups(files_, names_))
      ThrowAfterReplacement(files_, "renaming the older backups of " + names_.listing,
                            names_.backup);
  }
  if (backup_is_listing_) {
    RenameOverBackup(files_, names_);
  } else {
    files_.ReplaceFile(names_.new_backup, names_.backup);
  }
  if (files_.FileOpFailed()) {
    ThrowAfterReplacement(files_, "renaming " + names_.new_backup + " to " + names_.backup,
                          names_.backup);
  }
}

void SyncListingDirectory(FileOperations& files, const std::string& listing) {
  files.SyncDirectoryOf(listing);
  if (files.FileOpFailed()) {
    ThrowAfterReplacement(files, "syncing the directory " + DirectoryOf(listing), listing);
  }
}

}  // namespace dabrin
