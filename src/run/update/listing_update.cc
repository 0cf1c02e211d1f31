#include "run/update/listing_update.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "files/file_error.h"
#include "files/path_parts.h"
#include "files/unchanged_check.h"
#include "run/update/commit_gate.h"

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
      stop_(std::move(stop)) {
  if (settings_.tell_date_changes) {
    date_change_lines_ =
        std::make_unique<DateChangeLines>(calls_, settings_.shown, DirectoryOf(names_.listing));
  }
}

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

// A listing that comes out as it was read is left alone, with its own
// attributes: the check before the work file writes nothing then, and the
// listing compared must still be the one read. The work file takes the
// listing's attributes only when it is to replace it.
void ListingUpdate::Pass() {
  ListingFile listing(calls_, names_.listing);
  const bool same_bytes = PassFrom(listing, true);
  if (counters_.first_line_feed_line != 0)
    throw UpdateRefused(LineFeedRefusal(counters_.first_line_feed_line));
  unchanged_ = same_bytes && files_.Identify(names_.listing) == read_;
  if (unchanged_) {
    SettleLeftovers();
    return;
  }
  work_file_->TakeAttributes(listing);
}

// The counters on the display are brought up to date however the pass ends,
// so that a failure shows how far it came; the work file is written no
// further.
bool ListingUpdate::PassFrom(ListingFile& listing, bool check_unchanged) {
  StopCheckedSource source(listing, stop_);
  UnchangedCheck check(calls_, listing.descriptor(), listing.path(), *work_file_);
  StopCheckedSink sink(check_unchanged ? static_cast<ByteSink&>(check) : *work_file_, stop_);
  if (date_change_lines_) date_change_lines_->Restart();
  bool same_bytes = false;
  try {
    counters_ = RunListingPass(source, sink, settings_.cutoff_day, display_,
                               {.rewrap = settings_.rewrap}, nullptr, date_change_lines_.get());
    if (check_unchanged)
      same_bytes = check.Finish(static_cast<std::uint64_t>(listing.identity().size));
  } catch (...) {
    work_file_->StopWriting();
    display_.PassEnded();
    throw;
  }
  work_file_->Flush();
  read_ = listing.identity();
  ++passes_;
  CountUnnamedLinks(listing.links());
  return same_bytes;
}

// A new backup left as a second name of the listing is no name of a board.
void ListingUpdate::CountUnnamedLinks(nlink_t links) {
  int others = static_cast<int>(links) - 1 - static_cast<int>(settings_.other_names.size());
  const std::optional<FileIdentity> leftover = files_.Identify(names_.new_backup);
  if (leftover && leftover->SameFile(read_)) --others;
  unnamed_links_ = others > 0 ? others : 0;
}

std::vector<OtherName> ListingUpdate::NameOtherNames() {
  std::vector<OtherName> named;
  for (const std::string& name : settings_.other_names)
    named.push_back({name, NameAgain(name)});
  return named;
}

// Under the lock of that name's work file, so that no run on it is at work;
// its new backup's name holds the fresh link until it takes the name.
std::string ListingUpdate::NameAgain(const std::string& name) {
  const ReplacementNames other(name);
  std::optional<WorkFile> claim;
  try {
    claim.emplace(calls_, other.work_file);
  } catch (const std::exception&) {
    if (const auto text = UpdateFailureText(std::current_exception(), name)) return *text;
    throw;
  }
  const std::string why = LinkInPlaceOf(other);
  claim->Discard();
  return why;
}

std::string ListingUpdate::LinkInPlaceOf(const ReplacementNames& other) {
  const std::optional<FileIdentity> file = files_.Identify(other.listing);
  if (!file || !file->SameFile(read_))
    return "it is no longer the listing " + names_.listing + " was";
  files_.LinkFile(names_.listing, other.new_backup);
  if (!files_.FileOpFailed()) files_.ReplaceFile(other.new_backup, other.listing);
  if (files_.FileOpFailed()) {
    files_.EraseFile(other.new_backup);
    return "it could not be given the new listing";
  }
  try {
    SyncListingDirectory(files_, other.listing);
  } catch (const FileError& error) {
    return FatalStopText(error);
  }
  return "";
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
      if (catch_here) CatchLateWriter(LateWritersWaiting(calls_, {this}).front());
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

// A writer that waited to lock the previous listing writes into it once the
// update lets it go. It is waited for as long as it holds the previous
// listing, or waits to, up to the run's moments; what it added is then read
// from the previous listing itself (the backup is only a copy of it where the
// file system has no hard links) and added to the listing, under the
// listing's lock and at its end, after whatever the board wrote there since:
// the upload lands in the listing, and no file is replaced again (a new
// rename would give a writer waiting on the listing the same slip). It is
// re-dated, if old enough, by the next run.
void ListingUpdate::CatchLateWriter(bool waited) {
  if (!waited || !previous_listing()) return;
  const int previous = work_file_->ReopenPreviousListing();
  work_file_->LetPreviousListingGo();
  if (previous >= 0) AddLateUpload(previous, true);
}

// What a writer added to the previous listing, open as `previous`, once it
// is done, added to the listing; `previous` is closed.
void ListingUpdate::AddLateUpload(int previous, bool waited) {
  try {
    for (int moment = 0; moment < settings_.writer_moments; ++moment) {
      if (!LateWriterAt(previous, waited, moment)) break;
      settings_.pause();
    }
    FileStatus status;
    const auto from = static_cast<std::uint64_t>(read_.size);
    if (calls_.StatusOf(previous, status) == 0 &&
        static_cast<std::uint64_t>(status.identity.size) > from)
      AppendLateUpload(previous, from, static_cast<std::uint64_t>(status.identity.size));
  } catch (...) {
    files_.Close(previous);
    throw;
  }
  files_.Close(previous);
}

// True while a writer may still write into the previous listing: one holds
// it or waits for it; or, where the system tells, one has it open for
// writing: a writer let in holds no lock until it has run, and one may have
// asked for the lock after the last look. A program may keep it open for
// long, so that alone is waited for a little only. Where the system cannot
// tell, a writer seen waiting is given one moment to take the lock.
bool ListingUpdate::LateWriterAt(int previous, bool waited, int moment) {
  bool open = false;
  const int unknown = calls_.TestOpenForWriting(previous, open);
  if (!unknown && !open) return false;
  if (unknown && !waited) return false;
  if (unknown && moment == 0) return true;
  bool held = false;
  if (calls_.TestLocksOf(previous, held) == 0 && held) return true;
  if (files_.LockWaitedFor({read_}).front()) return true;
  return !unknown && moment < settings_.open_writer_moments;
}

// The work file, now the listing, lets go of its own lock first.
void ListingUpdate::AppendLateUpload(int previous, std::uint64_t from, std::uint64_t to) {
  work_file_->CloseRenamedFile();
  const int listing = HoldListingFor(settings_.writer_moments);
  if (listing < 0) return;
  try {
    CopyRange(previous, from, to, listing);
    if (const int error = calls_.Sync(listing))
      ThrowFileError(calls_, error, "syncing", names_.listing);
    late_upload_added_ = true;
  } catch (...) {
    files_.Close(listing);
    throw;
  }
  files_.Close(listing);
}

int ListingUpdate::HoldListingFor(int moments) {
  for (int moment = 0;; ++moment) {
    const int held = files_.HoldFile(names_.listing);
    if (held >= 0 || moment >= moments) return held;
    settings_.pause();
  }
}

// Bytes [from, to) of the file open as `source`, at the end of the file open
// as `target`.
void ListingUpdate::CopyRange(int source, std::uint64_t from, std::uint64_t to, int target) {
  FileStatus status;
  if (const int error = calls_.StatusOf(target, status))
    ThrowFileError(calls_, error, "writing", names_.listing);
  std::uint64_t end = static_cast<std::uint64_t>(status.identity.size);
  std::vector<char> piece(std::min<std::uint64_t>(to - from, 1 << 20));
  for (std::uint64_t at = from; at < to;) {
    std::size_t count = 0;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(to - at, piece.size()));
    if (const int error = calls_.ReadAt(source, at, piece.data(), wanted, count))
      ThrowFileError(calls_, error, "reading", names_.backup);
    if (count == 0) return;
    for (std::size_t done = 0; done < count;) {
      std::size_t written = 0;
      const int error = calls_.WriteAt(target, end, piece.data() + done, count - done, written);
      if (error != 0 || written == 0)
        ThrowFileError(calls_, error != 0 ? error : ENOSPC, "writing", names_.listing);
      done += written;
      end += written;
    }
    at += count;
  }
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
// A writer that asked for the previous listing's lock after the last look
// for late writers (or none was made) is let in here, once the names are
// given up, and its upload added as CatchLateWriter adds it.
void ListingUpdate::Release(bool look_for_late_writer) {
  if (!work_file_) return;
  if (settings_.kind == UpdateKind::Restore) {
    work_file_->Discard();
    return;
  }
  const int previous = look_for_late_writer ? work_file_->ReopenPreviousListing() : -1;
  work_file_->Release();
  if (previous >= 0) AddLateUpload(previous, false);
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
