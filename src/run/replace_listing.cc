#include "run/replace_listing.h"

#include <string>

#include "files/guarded_ops.h"
#include "screen/screens.h"

namespace dabrin {
namespace {

constexpr int kRetrySeconds = 9;

struct Names {
  std::string listing;
  std::string work_file;
  std::string backup;
};

// Blocked: the listing is held or the backup name is taken; the countdown
// follows. Failed: the listing cannot be replaced; it is as it was.
enum class Attempt { Replaced, Blocked, Failed };
enum class Countdown { Retry, GiveUp };

// Where the file system has no hard links: the listing is moved to the
// backup name, the work file to the listing's name, and on failure the
// listing is moved back.
Attempt ReplaceByTwoRenames(const Names& names) {
  RenameFile(names.listing, names.backup);
  if (FileOpFailed()) return Attempt::Blocked;
  RenameFile(names.work_file, names.listing);
  if (!FileOpFailed()) return Attempt::Replaced;
  RenameFile(names.backup, names.listing);
  return Attempt::Failed;
}

// The backup becomes a second name of the listing, then the work file is
// renamed over the listing in one step: the listing's name never goes
// missing. The link fails while a backup file is still there.
Attempt ReplaceByLinkAndRename(const Names& names, const FileIdentity& read) {
  LinkFile(names.listing, names.backup);
  if (LastFileError() == kCodeAdvancedFeatureUnavailable) return ReplaceByTwoRenames(names);
  if (FileOpFailed()) return Attempt::Blocked;
  // Another program may have written the listing in the meantime.
  if (ChangedSince(names.listing, read)) {
    EraseFile(names.backup);
    return Attempt::Failed;
  }
  ReplaceFile(names.work_file, names.listing);
  if (!FileOpFailed()) return Attempt::Replaced;
  EraseFile(names.backup);
  return Attempt::Failed;
}

// A listing that changed since it was read is not replaced: the change
// would be lost.
Attempt TryReplace(const Names& names, const FileIdentity& read) {
  EraseFile(names.backup);
  if (ChangedSince(names.listing, read)) return Attempt::Failed;
  TestFileNotHeld(names.listing);
  if (FileOpFailed()) return Attempt::Blocked;
  const Attempt attempt = ReplaceByLinkAndRename(names, read);
  if (attempt == Attempt::Replaced) SyncDirectoryOf(names.listing);
  return attempt;
}

// A key that ends a second's wait gives up; one that arrives just after the
// first key test starts a new attempt at once.
Countdown CountDown(Screen& screen, Console& console, const std::string& listing_path) {
  ShowRetryPanel(screen, listing_path);
  for (int seconds_left = kRetrySeconds;;) {
    ShowRetryCount(screen, seconds_left);
    console.WaitOneSecond();
    --seconds_left;
    if (console.KeyTest()) return Countdown::GiveUp;
    if (seconds_left == 0 || console.KeyTest()) return Countdown::Retry;
  }
}

ReplaceOutcome GiveUp(const Names& names, Screen& screen) {
  EraseFile(names.work_file);
  ShowRenameFailed(screen, names.listing);
  return ReplaceOutcome::RenameFailed;
}

void CloseFilesOfPass(ListingFile& listing, WorkFile& work_file) {
  work_file.Sync();
  work_file.Close();
  listing.Close();
}

}  // namespace

ReplaceOutcome ReplaceListing(ListingFile& listing, WorkFile& work_file, Screen& screen,
                              Console& console) {
  const Names names{listing.path(), work_file.path(), listing.path() + ".BAK"};
  CloseFilesOfPass(listing, work_file);
  for (;;) {
    const Attempt attempt = TryReplace(names, listing.identity());
    if (attempt == Attempt::Replaced) return ReplaceOutcome::Replaced;
    if (attempt == Attempt::Failed) return GiveUp(names, screen);
    if (CountDown(screen, console, names.listing) == Countdown::GiveUp)
      return GiveUp(names, screen);
  }
}

}  // namespace dabrin
