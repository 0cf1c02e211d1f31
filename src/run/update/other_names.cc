// Other names of a replaced listing's file (hard links: two conferences
// sharing one listing) are given the new listing each in one step, a fresh
// link renamed over the name, under the lock of that name's work file, so
// that no run on it is at work.

#include <optional>

#include "files/file_error.h"
#include "files/path_parts.h"
#include "files/work_file.h"
#include "run/update/listing_job.h"

namespace dabrin {
namespace {

// Its new backup's name holds the fresh link until it takes the name.
std::string LinkInPlaceOf(ListingJob& job, const ReplacementNames& other) {
  const std::optional<FileIdentity> file = job.files.Identify(other.listing);
  if (!file || !file->SameFile(job.read))
    return "it is no longer the listing " + job.names.listing + " was";
  job.files.LinkFile(job.names.listing, other.new_backup);
  if (!job.files.FileOpFailed()) job.files.ReplaceFile(other.new_backup, other.listing);
  if (job.files.FileOpFailed()) {
    job.files.EraseFile(other.new_backup);
    return "it could not be given the new listing";
  }
  const std::optional<UpdateFailure> failure =
      Guarded(other.listing, [&] { SyncListingDirectory(job.files, other.listing); });
  return failure ? failure->text : "";
}

}  // namespace

std::string NameAgain(ListingJob& job, const std::string& name) {
  const ReplacementNames other(name);
  std::optional<WorkFile> claim;
  if (const auto failure = Guarded(name, [&] { claim.emplace(job.calls, other.work_file); }))
    return failure->text;
  const std::string why = LinkInPlaceOf(job, other);
  claim->Discard();
  return why;
}

}  // namespace dabrin
