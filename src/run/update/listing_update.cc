#include "run/update/listing_update.h"

#include <algorithm>
#include <utility>

#include "files/file_error.h"
#include "files/listing_files.h"
#include "files/path_parts.h"
#include "files/previous_listing_hold.h"
#include "files/unchanged_check.h"
#include "run/command/run_identity.h"
#include "run/update/listing_job.h"
#include "run/update/run_record.h"

namespace dabrin {

DayNumber DaysBefore(DayNumber day, int days) {
  return static_cast<DayNumber>(day - days);
}

DayNumber CutoffDay(const std::string& today_date_text, int days) {
  return DaysBefore(DateToDay(today_date_text), days);
}

ListingJob::ListingJob(UpdateTools tools, UpdateSettings update_settings)
    : calls(tools.calls),
      files(tools.calls),
      settings(std::move(update_settings)),
      named_status(settings.named_status),
      names(named_status ? settings.path : ResolveListingPath(calls, settings.path, &named_status)),
      display(tools.display),
      stop(std::move(tools.stop)),
      file_locks(tools.calls) {
  if (settings.run.empty()) settings.run = ThisRunIdentity();
  names.generations = std::max(settings.keep, settings.generation);
  restore_from = GenerationName(names, settings.generation);
  if (settings.tell_date_changes) {
    date_change_lines =
        std::make_unique<DateChangeLines>(calls, settings.shown, DirectoryOf(names.listing));
  }
}

namespace {

// A new backup left as a second name of the listing is no name of a board,
// and a backup that is one is no backup: the next replacement makes a fresh
// one. Only a listing of several names is looked at for either.
void CountUnnamedLinks(ListingJob& job, nlink_t links) {
  int others = static_cast<int>(links) - 1 - static_cast<int>(job.settings.other_names.size());
  job.backup_is_listing = false;
  if (others > 0) {
    const std::optional<FileIdentity> leftover = job.files.Identify(job.names.new_backup);
    if (leftover && leftover->SameFile(job.read)) --others;
    const std::optional<FileIdentity> backup = job.files.Identify(job.names.backup);
    job.backup_is_listing = backup && backup->SameFile(job.read);
    if (job.backup_is_listing) --others;
  }
  job.unnamed_links = others > 0 ? others : 0;
}

// The counters on the display are brought up to date however the pass ends,
// so that a failure shows how far it came; the work file is written no
// further.
bool PassFrom(ListingJob& job, ListingFile& listing) {
  job.file_locks.Cover(listing.identity());
  if (job.read.inode != 0 && !job.read.SameFile(listing.identity()))
    job.file_locks.Release(job.read);
  WorkFile& work_file = *job.work_file;
  work_file.Expect(static_cast<std::uint64_t>(listing.identity().size));
  UnchangedCheck check(job.calls, listing, listing.descriptor(), listing.path(), work_file);
  StopCheckedSource source(check, job.stop);
  StopCheckedSink sink(check, job.stop);
  if (job.date_change_lines) job.date_change_lines->Restart();
  bool same_bytes = false;
  try {
    job.counters =
        RunListingPass(source, sink, job.settings.cutoff_day, job.display,
                       {.rewrap = job.settings.rewrap}, nullptr, job.date_change_lines.get());
    same_bytes = check.Finish(static_cast<std::uint64_t>(listing.identity().size));
  } catch (...) {
    work_file.StopWriting();
    job.display.PassEnded();
    throw;
  }
  work_file.Flush();
  job.read = listing.identity();
  CountUnnamedLinks(job, listing.links());
  return same_bytes;
}

// No attempt follows for a listing left as it was, so what a stopped run
// left of its backup step is settled here. Not while the listing is held: a
// run that has just replaced it holds it until its own backup step is done.
void SettleLeftovers(ListingJob& job) {
  if (!job.files.Identify(job.names.new_backup)) return;
  job.files.TestFileNotHeld(job.names.listing);
  if (job.files.FileOpFailed()) return;
  if (!SettleLeftoverNewBackup(job.files, job.names, job.read))
    ThrowAfterReplacement(job.files, "settling " + job.names.new_backup, job.names.backup);
  SyncListingDirectory(job.files, job.names.listing);
}

}  // namespace

ListingLease::Taken LeaseListing(ListingJob& job, int fd) {
  job.lease.reset();
  int error = 0;
  const ListingLease::Taken taken = ListingLease::Take(job.calls, fd, error);
  job.open_for_writing = taken == ListingLease::Taken::OpenForWriting;
  job.lease_unavailable = taken == ListingLease::Taken::Unavailable ? error : 0;
  if (taken == ListingLease::Taken::Held) job.lease = std::make_unique<ListingLease>(job.calls, fd);
  return taken;
}

// The lease is asked for through the descriptor the pass reads, before its
// first byte. A listing that comes out as it was read is left alone, with
// its own attributes: the check before the work file writes nothing then,
// and the listing compared must still be the one read. The work file takes
// the listing's attributes only when it is to replace it.
void PassListing(ListingJob& job) {
  ListingFile listing(job.calls, job.names.listing);
  job.read_under_lease = LeaseListing(job, listing.descriptor()) == ListingLease::Taken::Held;
  if (job.read_under_lease) listing.HandOver();
  const bool same_bytes = PassFrom(job, listing);
  if (job.counters.first_line_feed_line != 0)
    throw UpdateRefused(LineFeedRefusal(job.counters.first_line_feed_line));
  job.unchanged = same_bytes && job.files.Identify(job.names.listing) == job.read;
  if (job.unchanged) {
    job.lease.reset();
    SettleLeftovers(job);
    return;
  }
  job.work_file->TakeAttributes(listing);
}

// What a stopped replacement or restore left of its backup step is settled
// first: the backup is then the one to put back. The entries added to the
// listing since are carried over into the restored listing.
void FindListingBackup(ListingJob& job) {
  const std::optional<FileIdentity> listing = job.files.Identify(job.names.listing);
  job.listing_missing = !listing;
  job.carried.clear();
  job.deleted_since.clear();
  if (listing) {
    job.file_locks.Cover(*listing);
    if (job.read.inode != 0 && !job.read.SameFile(*listing)) job.file_locks.Release(job.read);
    job.read = *listing;
    SettleLeftovers(job);
  }
  const std::optional<FileIdentity> backup = job.files.Identify(job.restore_from);
  if (!backup || !job.files.FileIsPresent(job.restore_from))
    throw UpdateRefused("no backup " + job.restore_from + " to put back");
  job.backup = *backup;
  job.backup_run = RecordedRun(job.calls, job.restore_from);
  if (listing) WriteRestoredListing(job);
  // A backup put back by its rename becomes the listing; one whose bytes go
  // into a work file is deleted with the restore, and is not locked.
  if (job.restores_by_rename()) job.file_locks.Cover(*backup);
}

namespace {

// A work file synced once is not synced again for the next attempt.
void SyncWorkFile(ListingJob& job) {
  if (job.restores_by_rename() || job.synced) return;
  job.work_file->Sync();
  job.synced = true;
}

}  // namespace

ClaimedListing::ClaimedListing(std::unique_ptr<ListingJob> job) : job_(std::move(job)) {}
ClaimedListing::ClaimedListing(ClaimedListing&&) noexcept = default;
ClaimedListing& ClaimedListing::operator=(ClaimedListing&&) noexcept = default;

// Without a next step, the claim's work file goes.
ClaimedListing::~ClaimedListing() {
  if (job_ && job_->work_file) job_->work_file->Discard();
}

namespace {

// Every name of the listing the run was given.
std::vector<std::string> NamesGiven(const ListingJob& job) {
  std::vector<std::string> names{job.names.listing};
  names.insert(names.end(), job.settings.other_names.begin(), job.settings.other_names.end());
  return names;
}

}  // namespace

// The listing's file is locked before any work file's name is claimed: a run
// that holds a work file's name holds the lock of its listing's file too, so
// that the run at work on a shared listing can give each of its other names
// the new listing, however many runs were given them.
Stepped<ClaimedListing> ClaimedListing::Claim(UpdateTools tools, UpdateSettings settings) {
  const std::string shown = settings.shown;
  std::unique_ptr<ListingJob> job;
  const std::optional<UpdateFailure> failure = Guarded(shown, [&] {
    job = std::make_unique<ListingJob>(std::move(tools), std::move(settings));
    job->file_locks.Take(NamesGiven(*job), job->named_status);
    job->work_file = std::make_unique<WorkFile>(job->calls, job->names.work_file);
  });
  if (failure) return {std::nullopt, *failure};
  return {ClaimedListing(std::move(job)), {}};
}

const std::string& ClaimedListing::shown() const {
  return job_->settings.shown;
}

std::vector<FileIdentity> ClaimedListing::OwnFiles() {
  std::vector<FileIdentity> own{job_->work_file->Identity()};
  for (const std::string* name : {&job_->names.listing, &job_->names.backup}) {
    if (const auto identity = job_->files.Identify(*name)) own.push_back(*identity);
  }
  return own;
}

Stepped<PassedListing> ClaimedListing::Pass() && {
  if (const auto failure = Guarded(shown(), [&] {
        AddUploadsLeftInBackup(*job_);
        PassListing(*job_);
      }))
    return {std::nullopt, *failure};
  return {PassedListing(std::move(job_)), {}};
}

Stepped<PassedListing> ClaimedListing::FindBackup() && {
  if (const auto failure = Guarded(shown(), [&] {
        AddUploadsLeftInBackup(*job_);
        FindListingBackup(*job_);
      }))
    return {std::nullopt, *failure};
  return {PassedListing(std::move(job_)), {}};
}

void ClaimedListing::LeaveWorkFile() && {
  job_.reset();
}

PassedListing::PassedListing(std::unique_ptr<ListingJob> job) : job_(std::move(job)) {}
PassedListing::PassedListing(PassedListing&&) noexcept = default;
PassedListing& PassedListing::operator=(PassedListing&&) noexcept = default;

PassedListing::~PassedListing() {
  if (job_) job_->work_file->Discard();
}

const std::string& PassedListing::shown() const {
  return job_->settings.shown;
}
UpdateKind PassedListing::kind() const {
  return job_->settings.kind;
}
bool PassedListing::unchanged() const {
  return job_->unchanged;
}
const PassCounters& PassedListing::counters() const {
  return job_->counters;
}
const ReplacementNames& PassedListing::names() const {
  return job_->names;
}
std::uint64_t PassedListing::size() const {
  return job_->work_file->size();
}
int PassedListing::lease_unavailable() const {
  return job_->lease_unavailable;
}
DateChangeLines* PassedListing::date_change_lines() const {
  return job_->date_change_lines.get();
}

const std::string& PassedListing::late_uploads_note() const {
  return job_->late_uploads_note;
}

void PassedListing::CloseWhileHeld() {
  if (!job_->synced && !job_->restores_by_rename()) return;
  job_->work_file->CloseWhileWaiting();
  job_->file_locks.GiveUpWhileWaiting();
  job_->file_locks_given_up = true;
}

// The listing's file is locked again before the work file's name is
// claimed again, as at the claim.
std::optional<UpdateFailure> PassedListing::OpenAgain() {
  return Guarded(shown(), [&] {
    if (job_->file_locks_given_up) {
      job_->file_locks.Take(NamesGiven(*job_));
      job_->file_locks.Cover(job_->settings.kind == UpdateKind::Restore ? job_->backup
                                                                        : job_->read);
      job_->file_locks_given_up = false;
    }
    job_->work_file->OpenAgain();
  });
}

std::optional<UpdateFailure> PassedListing::StartWriteback() {
  return Guarded(shown(), [&] { job_->work_file->StartWriteback(); });
}

std::optional<UpdateFailure> PassedListing::Sync() {
  return Guarded(shown(), [&] { SyncWorkFile(*job_); });
}

}  // namespace dabrin
