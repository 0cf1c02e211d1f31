#include "run/listing_update.h"

#include <utility>

#include "files/file_error.h"

namespace dabrin {

DayNumber DaysBefore(DayNumber day, int days) {
  return static_cast<DayNumber>(day - days);
}

DayNumber CutoffDay(const std::string& today_date_text, int days) {
  return DaysBefore(DateToDay(today_date_text), days);
}

ListingUpdate::ListingUpdate(FileCalls& calls, UpdateSettings settings, CounterDisplay& display,
                             StopCheck stop)
    : calls_(calls),
      files_(calls),
      settings_(std::move(settings)),
      names_(ResolveListingPath(calls, settings_.path)),
      display_(display),
      stop_(std::move(stop)) {}

ListingUpdate::~ListingUpdate() = default;

void ListingUpdate::Claim() {
  work_file_ = std::make_unique<WorkFile>(calls_, names_.work_file);
}

std::vector<FileIdentity> ListingUpdate::OwnFiles() {
  std::vector<FileIdentity> own;
  if (work_file_) own.push_back(work_file_->Identity());
  for (const std::string* name : {&names_.listing, &names_.backup}) {
    if (const auto identity = files_.Identify(*name)) own.push_back(*identity);
  }
  return own;
}

// A listing that comes out as it was read keeps its own attributes: the
// work file takes them only when it is to replace it.
void ListingUpdate::Pass() {
  ListingFile listing(calls_, names_.listing);
  PassFrom(listing);
  unchanged_ = SameAsRead(listing);
  if (unchanged_) {
    SettleLeftovers();
    return;
  }
  work_file_->TakeAttributes(listing);
}

// The counters on the display are brought up to date however the pass ends,
// so that a failure shows how far it came; the work file is written no
// further.
void ListingUpdate::PassFrom(ListingFile& listing) {
  StopCheckedSource source(listing, stop_);
  StopCheckedSink sink(*work_file_, stop_);
  try {
    counters_ = RunListingPass(source, sink, settings_.cutoff_day, display_);
  } catch (...) {
    work_file_->StopWriting();
    display_.PassEnded();
    throw;
  }
  work_file_->Flush();
  read_ = listing.identity();
  ++passes_;
}

// No attempt follows for a listing left as it was, so what a stopped run
// left of its backup step is settled here. Not while the listing is held: a
// run that has just replaced it holds it until its own backup step is done.
void ListingUpdate::SettleLeftovers() {
  if (!files_.Identify(names_.new_backup)) return;
  files_.TestFileNotHeld(names_.listing);
  if (files_.FileOpFailed()) return;
  if (!SettleLeftoverNewBackup(files_, names_, read_))
    ThrowAfterReplacement(files_, "settling " + names_.new_backup, names_.backup);
  SyncListingDirectory(files_, names_.listing);
}

// The new listing is the listing as read when they hold the same bytes and
// the listing's name still leads to the file the pass read, as it read it.
bool ListingUpdate::SameAsRead(const ListingFile& listing) {
  if (work_file_->size() != static_cast<std::uint64_t>(read_.size)) return false;
  return work_file_->Holds(listing) && files_.Identify(names_.listing) == read_;
}

// What a stopped replacement or restore left of its backup step is settled
// first: the backup is then the one to put back.
void ListingUpdate::FindBackup() {
  const std::optional<FileIdentity> listing = files_.Identify(names_.listing);
  listing_missing_ = !listing;
  if (listing) {
    read_ = *listing;
    SettleLeftovers();
  }
  const std::optional<FileIdentity> backup = files_.Identify(names_.backup);
  if (!backup || !files_.FileIsPresent(names_.backup))
    throw UpdateRefused("no backup " + names_.backup + " to put back");
  backup_ = *backup;
}

void ListingUpdate::StartWriteback() {
  work_file_->StartWriteback();
}

// A restore writes nothing of its own.
void ListingUpdate::Sync() {
  if (settings_.kind == UpdateKind::Redate) work_file_->Sync();
}

// A listing that another program changed meanwhile is read again, so that
// its change is kept and re-dated with the rest.
void ListingUpdate::PassAgain() {
  work_file_->Restart();
  Pass();
  Sync();
}

UpdateOutcome ListingUpdate::Attempt() {
  return settings_.kind == UpdateKind::Restore ? AttemptRestore() : AttemptRedate();
}

UpdateOutcome ListingUpdate::AttemptRedate() {
  for (;;) {
    SignalCommitGate gate(stop_, work_file_.get(), settings_.group_stops);
    ListingReplacement replacement(files_, names_, read_, work_file_->Written(), gate,
                                   settings_.directory_sync);
    const AttemptOutcome outcome = replacement.Attempt();
    failure_cause_ = replacement.cause();
    if (outcome == AttemptOutcome::Replaced) {
      const bool catch_here = settings_.directory_sync == DirectorySync::InAttempt;
      if (catch_here && LateWritersWaiting(calls_, {this}).front()) CatchLateWriter();
      return UpdateOutcome::Replaced;
    }
    if (outcome != AttemptOutcome::Changed) return Outcome(outcome);
    if (passes_ == kMostPasses) return UpdateOutcome::KeptChanging;
    PassAgain();
    if (unchanged_) return UpdateOutcome::Unchanged;
  }
}

// The backup takes the listing's place as a work file would: the listing
// replaced becomes the backup, so that a second restore undoes the first.
UpdateOutcome ListingUpdate::AttemptRestore() {
  if (listing_missing_) return RestoreWithoutListing();
  ReplacementNames names = names_;
  names.work_file = names_.backup;
  for (int looks = 1;; ++looks) {
    SignalCommitGate gate(stop_, nullptr);
    ListingReplacement replacement(files_, names, read_, backup_, gate, settings_.directory_sync,
                                   Commit::Rename);
    const AttemptOutcome outcome = replacement.Attempt();
    failure_cause_ = replacement.cause();
    if (outcome != AttemptOutcome::Changed) return Outcome(outcome);
    if (looks == kMostPasses) return UpdateOutcome::KeptChanging;
    FindBackup();
    if (listing_missing_) return RestoreWithoutListing();
  }
}

// No listing to keep: the backup takes the free name.
UpdateOutcome ListingUpdate::RestoreWithoutListing() {
  SignalCommitGate gate(stop_, nullptr);
  gate.Close();
  files_.RenameFile(names_.backup, names_.listing);
  gate.Open();
  if (files_.FileOpFailed()) return UpdateOutcome::Failed;
  if (settings_.directory_sync == DirectorySync::InAttempt) SyncDirectory();
  return UpdateOutcome::Replaced;
}

std::optional<FileIdentity> ListingUpdate::previous_listing() const {
  if (!work_file_ || settings_.kind == UpdateKind::Restore) return std::nullopt;
  return work_file_->previous_listing();
}

// The writer is waited for as long as it holds the previous listing, or
// waits to, up to the run's moments.
void ListingUpdate::CatchLateWriter() {
  const FileIdentity replaced_by = work_file_->Identity();
  work_file_->LetPreviousListingGo();
  int moments = 0;
  do {
    settings_.pause();
  } while (PreviousListingLocked() && ++moments < settings_.writer_moments);
  const std::optional<FileIdentity> backup = files_.Identify(names_.backup);
  if (backup && backup->SameContents(read_)) return;
  if (!work_file_->TakeClaimedName()) return;
  ListingFile previous(calls_, names_.backup);
  PassFrom(previous);
  work_file_->TakeAttributes(previous);
  Sync();
  ReplaceAgain(replaced_by);
}

// Locked, or waited for by another process.
bool ListingUpdate::PreviousListingLocked() {
  files_.TestFileNotHeld(names_.backup);
  if (files_.FileOpFailed()) return files_.LastFileError() == kCodeSharingViolation;
  return files_.LockWaitedFor({read_}).front();
}

// The listing this update put in place, replaced by the new pass: no backup
// step, the backup being the previous listing with the late upload. A
// listing another program changed meanwhile is left as it is.
void ListingUpdate::ReplaceAgain(const FileIdentity& replaced_by) {
  const int held = files_.HoldFile(names_.listing);
  if (held < 0) return;
  bool handed = false;
  if (files_.Identify(names_.listing) == replaced_by) {
    SignalCommitGate gate(stop_, work_file_.get());
    gate.Close();
    files_.ReplaceFile(names_.work_file, names_.listing);
    read_late_upload_ = !files_.FileOpFailed();
    if (read_late_upload_) handed = gate.Replaced(held, replaced_by, false);
    gate.Open();
  }
  if (!handed) files_.Close(held);
  if (!read_late_upload_) {
    work_file_->Discard();
    return;
  }
  if (settings_.directory_sync == DirectorySync::InAttempt) SyncDirectory();
}

UpdateOutcome ListingUpdate::Outcome(AttemptOutcome outcome) {
  switch (outcome) {
    case AttemptOutcome::Replaced:
      return UpdateOutcome::Replaced;
    case AttemptOutcome::Held:
      return UpdateOutcome::Held;
    case AttemptOutcome::Changed:
      return UpdateOutcome::KeptChanging;
    case AttemptOutcome::Failed:
      break;
  }
  return UpdateOutcome::Failed;
}

void ListingUpdate::SyncDirectory() {
  SyncListingDirectory(files_, names_.listing);
}

// A restore's work file only held the listing for it: it goes.
void ListingUpdate::Release() {
  if (!work_file_) return;
  if (settings_.kind == UpdateKind::Restore) {
    work_file_->Discard();
  } else {
    work_file_->Release();
  }
}

void ListingUpdate::Discard() {
  if (work_file_) work_file_->Discard();
}

std::uint64_t ListingUpdate::size() const {
  return work_file_ ? work_file_->size() : 0;
}

std::vector<bool> LateWritersWaiting(FileCalls& calls,
                                     const std::vector<const ListingUpdate*>& updates) {
  std::vector<FileIdentity> previous;
  std::vector<std::size_t> asked;  // the updates with a previous listing
  for (std::size_t i = 0; i < updates.size(); ++i) {
    if (const std::optional<FileIdentity> listing = updates[i]->previous_listing()) {
      previous.push_back(*listing);
      asked.push_back(i);
    }
  }
  std::vector<bool> waiting(updates.size(), false);
  if (previous.empty()) return waiting;
  const std::vector<bool> found = FileOperations(calls).LockWaitedFor(previous);
  for (std::size_t i = 0; i < asked.size(); ++i)
    waiting[asked[i]] = found[i];
  return waiting;
}

std::optional<std::string> UpdateFailureText(const std::exception_ptr& failure,
                                             const std::string& shown) {
  try {
    std::rethrow_exception(failure);
  } catch (const WorkFileHeld&) {
    return "Another run of Dabrin is updating " + shown;
  } catch (const UpdateRefused& refused) {
    return refused.what();
  } catch (const LeftByAnotherUser& left) {
    return left.what();
  } catch (const FileError& error) {
    return FatalStopText(error);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace dabrin
