#include "run/listing_replacement.h"

#include <cerrno>

#include "files/file_error.h"
#include "files/path_parts.h"

namespace dabrin {

void ThrowAfterReplacement(FileOperations& files, const std::string& place,
                           const std::string& name) {
  const int error = files.LastErrno();
  const bool directory_exists = error != ENOENT || files.DirectoryOfExists(name);
  throw FileError(FatalCodeForErrno(error, directory_exists), place);
}

// Only a lock, or a failure the system says may pass, is worth waiting for.
AttemptOutcome ListingReplacement::Outcome() const {
  const int code = files_.LastFileError();
  if (code == kCodeSharingViolation || code == kCodeLockViolation) return AttemptOutcome::Held;
  if (code == kCodeFileAlreadyExists) return AttemptOutcome::Held;
  return AttemptOutcome::Failed;
}

AttemptOutcome ListingReplacement::Attempt() {
  files_.TestFileNotHeld(names_.listing);
  if (files_.FileOpFailed()) {
    return files_.LastErrno() == ENOENT ? AttemptOutcome::Changed : Outcome();
  }
  if (files_.Identify(names_.listing) != read_) return AttemptOutcome::Changed;
  if (!SettleLeftoverNewBackup(files_, names_, read_)) return Outcome();
  if (const std::optional<AttemptOutcome> failure = MakeNewBackup()) return *failure;
  // The backup file must take the previous listing once it is replaced:
  // a backup file that may not be replaced fails the attempt now, while
  // everything is still as it was.
  if (files_.Identify(names_.work_file) != work_ || !files_.Replaceable(names_.backup)) {
    files_.EraseFile(names_.new_backup);
    return AttemptOutcome::Failed;
  }
  // The last look before the rename: a change the board made up to here is
  // read again, not lost.
  if (files_.Identify(names_.listing) != read_) {
    files_.EraseFile(names_.new_backup);
    return AttemptOutcome::Changed;
  }
  return Commit();
}

bool SettleLeftoverNewBackup(FileOperations& files, const ReplacementNames& names,
                             const FileIdentity& listing_read) {
  const std::optional<FileIdentity> leftover = files.Identify(names.new_backup);
  if (!leftover) return true;
  if (leftover->SameFile(listing_read) || files.SameContents(names.new_backup, names.listing)) {
    files.EraseFile(names.new_backup);
  } else {
    files.ReplaceFile(names.new_backup, names.backup);
  }
  return !files.FileOpFailed();
}

// The previous listing's second name, or where the system refuses one a
// copy of it, made while it is still the file the pass read; nothing when it
// is made, else the outcome that ends the attempt.
std::optional<AttemptOutcome> ListingReplacement::MakeNewBackup() {
  files_.LinkFile(names_.listing, names_.new_backup);
  if (files_.LastFileError() == kCodeAdvancedFeatureUnavailable) {
    files_.CopyFile(names_.listing, read_, names_.new_backup);
    if (files_.LastErrno() == ESTALE) return AttemptOutcome::Changed;
  }
  if (files_.FileOpFailed()) return Outcome();
  return std::nullopt;
}

AttemptOutcome ListingReplacement::Commit() {
  try {
    gate_.Close();
  } catch (...) {
    files_.EraseFile(names_.new_backup);
    throw;
  }
  files_.ReplaceFile(names_.work_file, names_.listing);
  const bool replaced = !files_.FileOpFailed();
  const AttemptOutcome failure = replaced ? AttemptOutcome::Replaced : Outcome();
  if (replaced) gate_.Renamed();
  gate_.Open();
  if (!replaced) {
    files_.EraseFile(names_.new_backup);
    return failure;
  }
  KeepBackup();
  return AttemptOutcome::Replaced;
}

// The listing is replaced: its previous form takes the backup file's name,
// and the directory is made durable, here or by the caller.
void ListingReplacement::KeepBackup() {
  files_.ReplaceFile(names_.new_backup, names_.backup);
  if (files_.FileOpFailed()) {
    ThrowAfterReplacement(files_, "renaming " + names_.new_backup + " to " + names_.backup,
                          names_.backup);
  }
  if (directory_sync_ == DirectorySync::InAttempt) SyncListingDirectory(files_, names_.listing);
}

void SyncListingDirectory(FileOperations& files, const std::string& listing) {
  files.SyncDirectoryOf(listing);
  if (files.FileOpFailed()) {
    ThrowAfterReplacement(files, "syncing the directory " + DirectoryOf(listing), listing);
  }
}

}  // namespace dabrin
