// A passed listing's commit: the attempts at its replacement, or for a
// restore the backup put in its place.

#include <functional>
#include <memory>
#include <utility>

#include "files/file_error.h"
#include "files/previous_listing_hold.h"
#include "run/update/listing_job.h"
#include "run/update/listing_update.h"
#include "run/update/run_record.h"

namespace dabrin {
namespace {

UpdateOutcome OutcomeOf(AttemptOutcome outcome) {
  switch (outcome) {
    case AttemptOutcome::Replaced:
      return UpdateOutcome::Replaced;
    case AttemptOutcome::Held:
      return UpdateOutcome::Held;
    case AttemptOutcome::Changed:
      return UpdateOutcome::KeptChanging;
    case AttemptOutcome::GaveWay:
      return UpdateOutcome::Held;
    case AttemptOutcome::Failed:
      break;
  }
  return UpdateOutcome::Failed;
}

// The cause of a listing held because another program has it open for
// writing.
constexpr const char* kOpenForWriting = "open for writing by another program";

struct Attempted {
  UpdateOutcome outcome = UpdateOutcome::Failed;
  std::string cause = {};
};

// The gate hands the previous listing to the job, which holds it until the
// listing is released.
SignalCommitGate::KeepPrevious KeepIn(ListingJob& job) {
  return [&job](int fd, const FileIdentity& previous, bool exchanged) {
    job.previous = std::make_unique<PreviousListingHold>(job.calls, fd, previous,
                                                         job.work_file->claim(), exchanged);
  };
}

// The backup made is this run's, and records the swap that `replacing`
// makes: where a late upload is found again after a kill.
std::function<void(const std::string&)> RecordOf(ListingJob& job, const FileIdentity& replacing) {
  return [&job, replacing](const std::string& file) {
    RecordRun(job.calls, file, job.settings.run);
    RecordSwap(job.calls, file,
               {static_cast<std::uint64_t>(job.read.size), replacing.device, replacing.inode});
  };
}

// A listing that another program changed meanwhile is read again, so that
// its change is kept and re-dated with the rest.
void PassAgain(ListingJob& job) {
  job.work_file->Restart();
  PassListing(job);
  job.work_file->Sync();
  job.synced = true;
}

// Where the listing has no lease on it and the system grants leases, the
// lease is asked for anew, through a descriptor of its own, and kept with
// the job where granted; false where nothing was asked (a lease held, none
// granted here, the listing gone).
bool LeaseAgain(ListingJob& job) {
  if (job.lease_unavailable != 0 || (job.lease && job.lease->held())) return false;
  int fd = -1;
  if (const int error = job.calls.OpenForReading(job.names.listing, fd)) {
    if (error == ENOENT) return false;
    ThrowFileError(job.calls, error, "opening", job.names.listing);
  }
  if (LeaseListing(job, fd) != ListingLease::Taken::Held) job.calls.Close(fd);
  // A lease taken after the listing was read tells nothing of what came
  // before it.
  job.read_under_lease = false;
  return true;
}

// A listing with no lease on it (another program had it open for writing
// when it was read, or a commit before let the lease go) is asked for the
// lease anew where the system grants leases: refused, the listing is held;
// granted on a listing changed since the pass, it is passed again under the
// lease. A lease still held is not asked here: a writer that broke it since
// the pass is seen by the attempt's last look before the rename, which gives
// way to it.
std::optional<Attempted> LookForWriters(ListingJob& job) {
  if (!LeaseAgain(job)) return std::nullopt;
  if (job.open_for_writing) return Attempted{UpdateOutcome::Held, kOpenForWriting};
  const std::optional<FileIdentity> listing = job.files.Identify(job.names.listing);
  if (listing && listing->SameContents(job.read)) return std::nullopt;
  PassAgain(job);
  if (job.unchanged) return Attempted{UpdateOutcome::Unchanged};
  if (job.open_for_writing) return Attempted{UpdateOutcome::Held, kOpenForWriting};
  return std::nullopt;
}

// Each commit passes a listing that keeps changing up to kMostPasses times,
// the pass it comes with counted; a later commit tries as many again. A
// writer that comes during an attempt is let in, and looked for again.
Attempted AttemptRedate(ListingJob& job, GroupStops* group_stops) {
  for (int passes = 1;; ++passes) {
    if (const std::optional<Attempted> looked = LookForWriters(job)) return *looked;
    SignalCommitGate gate(job.stop, KeepIn(job), group_stops);
    const FileIdentity work_file = job.work_file->Written();
    ListingReplacement replacement(job.files, job.names, job.read, work_file, gate);
    if (job.backup_is_listing) replacement.BackupIsListing();
    replacement.WatchedBy(job.lease.get(), job.read_under_lease);
    replacement.RecordWith(RecordOf(job, work_file));
    const AttemptOutcome outcome = replacement.Attempt();
    if (outcome == AttemptOutcome::Replaced) return {UpdateOutcome::Replaced};
    if (outcome == AttemptOutcome::GaveWay) {
      job.lease.reset();
      if (passes == kMostPasses) return {UpdateOutcome::Held, kOpenForWriting};
      continue;
    }
    if (outcome != AttemptOutcome::Changed) return {OutcomeOf(outcome), replacement.cause()};
    if (passes == kMostPasses) return {UpdateOutcome::KeptChanging};
    PassAgain(job);
    if (job.unchanged) return {UpdateOutcome::Unchanged};
  }
}

// No listing to keep: the backup takes the free name.
Attempted RestoreWithoutListing(ListingJob& job) {
  SignalCommitGate gate(job.stop, nullptr);
  gate.Close();
  job.files.RenameFile(job.restore_from, job.names.listing);
  gate.Open();
  return {job.files.FileOpFailed() ? UpdateOutcome::Failed : UpdateOutcome::Replaced};
}

// The backup takes the listing's place as a work file would: the listing
// replaced becomes the backup, so that a second restore undoes the first.
// With entries to carry over, the restored listing in the work file takes
// it, exactly as a re-dated one would.
AttemptOutcome AttemptRestoreOnce(ListingJob& job, GroupStops* group_stops, std::string& cause) {
  const bool by_rename = job.restores_by_rename();
  ReplacementNames names = job.names;
  if (by_rename) names.work_file = job.restore_from;
  SignalCommitGate gate(job.stop, KeepIn(job), group_stops);
  const FileIdentity restored = by_rename ? job.backup : job.work_file->Written();
  ListingReplacement replacement(job.files, names, job.read, restored, gate,
                                 by_rename ? Commit::Rename : Commit::ExchangeWhereAble);
  replacement.WatchedBy(job.lease.get(), false);
  replacement.RecordWith(RecordOf(job, restored));
  if (!by_rename) replacement.GoesWithTheReplacement(job.restore_from);
  const AttemptOutcome outcome = replacement.Attempt();
  cause = replacement.cause();
  return outcome;
}

// A listing changed meanwhile is compared with the backup again, so that
// an upload made during the restore is carried over too. As for a
// re-dating, a listing another program has open for writing is held, and
// a writer that opens it during an attempt is let in and looked for again:
// one that writes at the end it saw would write into the listing put
// aside, which the next run replaces.
Attempted AttemptRestore(ListingJob& job, GroupStops* group_stops) {
  for (int looks = 1;; ++looks) {
    if (job.listing_missing) return RestoreWithoutListing(job);
    if (LeaseAgain(job) && job.open_for_writing) return {UpdateOutcome::Held, kOpenForWriting};
    std::string cause;
    const AttemptOutcome outcome = AttemptRestoreOnce(job, group_stops, cause);
    if (outcome == AttemptOutcome::GaveWay) {
      job.lease.reset();
      if (looks == kMostPasses) return {UpdateOutcome::Held, kOpenForWriting};
      continue;
    }
    if (outcome != AttemptOutcome::Changed) return {OutcomeOf(outcome), cause};
    if (looks == kMostPasses) return {UpdateOutcome::KeptChanging};
    FindListingBackup(job);
    if (!job.restores_by_rename()) {
      job.work_file->Sync();
      job.synced = true;
    }
  }
}

// A late upload an earlier run left in the backup is added before the
// backup can be replaced; while another program holds the listing, the
// commit is held. Once added, the attempt finds the listing changed and
// reads it again.
Attempted Attempt(ListingJob& job, GroupStops* group_stops) {
  if (job.late_upload_held) {
    AddUploadsLeftInBackup(job);
    if (job.late_upload_held) return {UpdateOutcome::Held};
  }
  return job.settings.kind == UpdateKind::Restore ? AttemptRestore(job, group_stops)
                                                  : AttemptRedate(job, group_stops);
}

}  // namespace

Committed PassedListing::Commit(GroupStops* group_stops) && {
  ListingJob& job = *job_;
  Attempted attempted;
  const std::optional<UpdateFailure> failure =
      Guarded(shown(), [&] { attempted = Attempt(job, group_stops); });
  Committed committed;
  if (failure) {
    job.lease.reset();
    committed.failure = failure;
    committed.passed.emplace(std::move(*this));
    return committed;
  }
  committed.outcome = attempted.outcome;
  committed.cause = attempted.cause;
  if (attempted.outcome != UpdateOutcome::Replaced) {
    // A writer must never wait for the lease of a listing that waits itself.
    job.lease.reset();
    committed.passed.emplace(std::move(*this));
    return committed;
  }
  committed.replaced.emplace(ReplacedListing(std::move(job_)));
  return committed;
}

}  // namespace dabrin
