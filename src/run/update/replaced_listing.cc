#include <utility>

#include "files/file_error.h"
#include "run/update/listing_job.h"
#include "run/update/listing_update.h"

namespace dabrin {
namespace {

// The work file, now the listing, is closed, the previous listing let go and
// the work file's name given up, in the order that never leaves the name
// unclaimed while the run needs it. A restore by rename only held the
// listing with its work file, which goes once the previous listing is let go.
void GiveUpNames(ListingJob& job) {
  if (job.restores_by_rename()) {
    job.previous.reset();
    job.work_file->Discard();
    return;
  }
  job.work_file->CloseRenamedFile();
  job.previous.reset();
  job.work_file->claim().GiveUpName();
}

}  // namespace

ReplacedListing::ReplacedListing(std::unique_ptr<ListingJob> job) : job_(std::move(job)) {}
ReplacedListing::ReplacedListing(ReplacedListing&&) noexcept = default;
ReplacedListing& ReplacedListing::operator=(ReplacedListing&&) noexcept = default;

// Released or not (a late writer's upload that could not be added, a stop),
// the names are given up; the replacement stands.
ReplacedListing::~ReplacedListing() {
  if (job_) GiveUpNames(*job_);
}

const std::string& ReplacedListing::shown() const {
  return job_->settings.shown;
}
UpdateKind ReplacedListing::kind() const {
  return job_->settings.kind;
}
const PassCounters& ReplacedListing::counters() const {
  return job_->counters;
}
const ReplacementNames& ReplacedListing::names() const {
  return job_->names;
}
DateChangeLines* ReplacedListing::date_change_lines() {
  return job_->date_change_lines.get();
}
bool ReplacedListing::restored_without_listing() const {
  return job_->listing_missing;
}
const std::string& ReplacedListing::restored_from() const {
  return job_->restore_from;
}
const std::optional<std::string>& ReplacedListing::backup_run() const {
  return job_->backup_run;
}
const std::vector<std::string>& ReplacedListing::carried() const {
  return job_->carried;
}
const std::vector<std::string>& ReplacedListing::deleted_since() const {
  return job_->deleted_since;
}
int ReplacedListing::unnamed_links() const {
  return job_->unnamed_links;
}
bool ReplacedListing::late_upload_added() const {
  return job_->late_upload_added;
}
const std::string& ReplacedListing::late_uploads_note() const {
  return job_->late_uploads_note;
}
bool ReplacedListing::made_fresh_backup() const {
  return job_->backup_is_listing;
}

bool ReplacedListing::WriterMayWait() const {
  return previous_listing() && (!job_->lease || job_->lease->Broken());
}

std::optional<FileIdentity> ReplacedListing::previous_listing() const {
  if (!job_->previous || !job_->previous->held()) return std::nullopt;
  return job_->previous->identity();
}

std::optional<UpdateFailure> ReplacedListing::CatchWaitingWriter(const WriterWaits& waits) {
  if (!previous_listing()) return std::nullopt;
  return Guarded(shown(), [&] {
    const int previous = job_->previous->Reopen();
    job_->previous->LetGo();
    if (previous >= 0) AddLateUpload(*job_, previous, true, waits);
  });
}

std::optional<UpdateFailure> ReplacedListing::SyncDirectory() {
  return Guarded(shown(), [&] { SyncListingDirectory(job_->files, job_->names.listing); });
}

// The names are given up in the order that never leaves the work file's
// name unclaimed while the run needs it; a writer that asked for the
// previous listing's lock after the last look is let in then, and its upload
// added.
//
// A writer that broke the lease waits to open the previous listing until the
// lease goes, and is waited for as one seen waiting for its lock. A lease
// unbroken up to the release tells that no other program has opened the
// previous listing for writing since the pass: there is no late upload to
// look for. (One that comes after it is left in the backup, past the swap
// recorded there, for the next run.)
std::optional<UpdateFailure> ReplacedListing::Release(const WriterWaits& waits,
                                                      bool look_for_late_writer) {
  ListingJob& job = *job_;
  const bool look = look_for_late_writer && job.previous && job.previous->held();
  int previous = look && !job.lease ? job.previous->Reopen() : -1;
  GiveUpNames(job);
  const bool writer_came = job.lease && job.lease->Broken();
  if (look && writer_came) previous = job.lease->Reopen();
  job.lease.reset();
  if (previous < 0) return std::nullopt;
  return Guarded(shown(), [&] { AddLateUpload(job, previous, writer_came, waits); });
}

std::vector<OtherName> ReplacedListing::NameOtherNames() {
  std::vector<OtherName> named;
  for (const std::string& name : job_->settings.other_names)
    named.push_back({name, NameAgain(*job_, name)});
  return named;
}

std::vector<bool> LateWritersWaiting(FileCalls& calls,
                                     const std::vector<const ReplacedListing*>& listings) {
  std::vector<FileIdentity> previous;
  std::vector<std::size_t> asked;  // the listings with a previous listing held
  for (std::size_t i = 0; i < listings.size(); ++i) {
    if (!listings[i]->WriterMayWait()) continue;
    if (const std::optional<FileIdentity> listing = listings[i]->previous_listing()) {
      previous.push_back(*listing);
      asked.push_back(i);
    }
  }
  std::vector<bool> waiting(listings.size(), false);
  if (previous.empty()) return waiting;
  const std::vector<bool> found = FileOperations(calls).LockWaitedFor(previous);
  for (std::size_t i = 0; i < asked.size(); ++i)
    waiting[asked[i]] = found[i];
  return waiting;
}

}  // namespace dabrin
