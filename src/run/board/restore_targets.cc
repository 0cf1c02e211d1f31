/*
 * Works out which run a restore undoes and which listings that run did not replace. RunToUndo
 * keeps the latest run recorded on the listings' backups, and WhyLeft then holds one listing's
 * backup against that result. Both look at the same backup generation, so the choice and the
 * comparison speak of the same files.
 */
#include "run/board/restore_targets.h"

#include "files/listing_files.h"
#include "run/command/run_identity.h"
#include "run/report/shell_quoting.h"
#include "run/update/listing_replacement.h"
#include "run/update/run_record.h"

namespace dabrin {
namespace {

std::string BackupOf(FileCalls& calls, const ListingTarget& listing, int generation) {
  return GenerationName(ReplacementNames(ResolveListingPath(calls, listing.path)), generation);
}

}  // namespace

// "Undo last night" over a board undoes only what that night replaced: a
// listing the run left unchanged keeps a backup of an earlier night.
std::optional<RunToRestore> RunToUndo(FileCalls& calls, const UnattendedRun& run,
                                      const std::vector<ListingTarget>& listings) {
  if (!run.restore_run.empty()) return RunToRestore{run.restore_run, run.generation, true};
  // One entry in dir_lists or cnames is enough to choose a run, even when it leads to a single
  // listing.
  if (run.dir_lists.empty() && run.cnames.empty() && run.listings.size() <= 1) return std::nullopt;
  RunToRestore last;
  last.generation = run.generation;
  for (const ListingTarget& listing : listings) {
    const std::optional<std::string> made =
        RecordedRun(calls, BackupOf(calls, listing, run.generation));
    // The first recorded run is taken as it is, so StartedLater is not asked about the empty
    // starting identity.
    if (made && (last.identity.empty() || StartedLater(*made, last.identity)))
      last.identity = *made;
  }
  return last;
}

std::optional<std::string> WhyLeft(FileCalls& calls, const ListingTarget& listing,
                                   const RunToRestore& run) {
  const std::string backup = BackupOf(calls, listing, run.generation);
  FileStatus status;
  // A status that fails for whatever reason counts as no backup.
  if (calls.Status(backup, false, status) != 0) return "no backup " + ShellQuoted(backup);
  const std::optional<std::string> made = RecordedRun(calls, backup);
  if (!made) return "its backup " + ShellQuoted(backup) + " records no run that made it";
  if (*made == run.identity) return std::nullopt;
  const std::string which = run.named ? "the run " + run.identity : "the last run";
  return "not replaced by " + which + " (backup of " + RunStartShown(*made) + ")";
}

}  // namespace dabrin
