#include "run/replace_listing.h"

#include <cerrno>

#include "files/path_parts.h"
#include "screen/screens.h"

namespace dabrin {
namespace {

constexpr int kRetrySeconds = 9;

enum class Countdown { Retry, GiveUp };

// A key that ends a second's wait gives up; one that arrives just after the
// first key test starts a new attempt at once.
Countdown CountDown(Screen& screen, Console& console, const std::string& shown_path) {
  ShowRetryPanel(screen, shown_path);
  for (int seconds_left = kRetrySeconds;;) {
    ShowRetryCount(screen, seconds_left);
    console.WaitOneSecond();
    --seconds_left;
    if (console.KeyTest()) return Countdown::GiveUp;
    if (seconds_left == 0 || console.KeyTest()) return Countdown::Retry;
  }
}

[[noreturn]] void ThrowAfterReplacement(const FileOperations& files, const std::string& place,
                                        const std::string& name) {
  throw FileError(FatalCodeForErrno(files.LastErrno(), name), place);
}

}  // namespace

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
  if (!SettleLeftoverNewBackup()) return Outcome();
  const AttemptOutcome backup = MakeNewBackup();
  if (backup != AttemptOutcome::Replaced) return backup;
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

// A new backup left by a run that was stopped: the listing's second name or
// copy from before its replacement is deleted; the previous listing of a
// replacement whose backup step did not happen becomes the backup file.
bool ListingReplacement::SettleLeftoverNewBackup() {
  const std::optional<FileIdentity> leftover = files_.Identify(names_.new_backup);
  if (!leftover) return true;
  if (leftover->SameFile(read_) || files_.SameContents(names_.new_backup, names_.listing)) {
    files_.EraseFile(names_.new_backup);
  } else {
    files_.ReplaceFile(names_.new_backup, names_.backup);
  }
  return !files_.FileOpFailed();
}

// The previous listing's second name, or where the system refuses one a
// copy of it, made while it is still the file the pass read.
AttemptOutcome ListingReplacement::MakeNewBackup() {
  files_.LinkFile(names_.listing, names_.new_backup);
  if (files_.LastFileError() == kCodeAdvancedFeatureUnavailable) {
    files_.CopyFile(names_.listing, read_, names_.new_backup);
    if (files_.LastErrno() == ESTALE) return AttemptOutcome::Changed;
  }
  return files_.FileOpFailed() ? Outcome() : AttemptOutcome::Replaced;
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

ReplaceOutcome ReplaceListing(ListingReplacement& replacement, const std::string& shown_path,
                              Screen& screen, Console& console) {
  for (;;) {
    switch (replacement.Attempt()) {
      case AttemptOutcome::Replaced:
        return ReplaceOutcome::Replaced;
      case AttemptOutcome::Changed:
        return ReplaceOutcome::Changed;
      case AttemptOutcome::Failed:
        ShowRenameFailed(screen, shown_path);
        return ReplaceOutcome::RenameFailed;
      case AttemptOutcome::Held:
        if (CountDown(screen, console, shown_path) == Countdown::Retry) break;
        ShowRenameFailed(screen, shown_path);
        return ReplaceOutcome::RenameFailed;
    }
  }
}

}  // namespace dabrin
