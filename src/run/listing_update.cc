#include "run/listing_update.h"

#include <utility>

#include "files/file_error.h"
#include "run/commit_gate.h"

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

// The counters on the display are brought up to date however the pass ends,
// so that a failure shows how far it came.
void ListingUpdate::Pass() {
  ListingFile listing(calls_, names_.listing);
  StopCheckedSource source(listing, stop_);
  StopCheckedSink sink(*work_file_, stop_);
  try {
    counters_ = RunListingPass(source, sink, settings_.cutoff_day, display_);
  } catch (...) {
    display_.PassEnded();
    throw;
  }
  work_file_->TakeAttributes(listing);
  read_ = listing.identity();
  ++passes_;
}

void ListingUpdate::StartWriteback() {
  work_file_->StartWriteback();
}

void ListingUpdate::Sync() {
  work_file_->Sync();
}

// A listing that another program changed meanwhile is read again, so that
// its change is kept and re-dated with the rest.
void ListingUpdate::PassAgain() {
  work_file_->Restart();
  Pass();
  Sync();
}

UpdateOutcome ListingUpdate::Attempt() {
  for (;;) {
    SignalCommitGate gate(stop_, *work_file_);
    ListingReplacement replacement(files_, names_, read_, work_file_->Identity(), gate,
                                   settings_.directory_sync);
    switch (replacement.Attempt()) {
      case AttemptOutcome::Replaced:
        return UpdateOutcome::Replaced;
      case AttemptOutcome::Held:
        return UpdateOutcome::Held;
      case AttemptOutcome::Failed:
        return UpdateOutcome::Failed;
      case AttemptOutcome::Changed:
        if (passes_ == kMostPasses) return UpdateOutcome::KeptChanging;
        PassAgain();
        break;
    }
  }
}

void ListingUpdate::SyncDirectory() {
  SyncListingDirectory(files_, names_.listing);
}

void ListingUpdate::Release() {
  if (work_file_) work_file_->Release();
}

void ListingUpdate::Discard() {
  if (work_file_) work_file_->Discard();
}

std::uint64_t ListingUpdate::size() const {
  return work_file_ ? work_file_->size() : 0;
}

std::optional<std::string> UpdateFailureText(const std::exception_ptr& failure,
                                             const std::string& shown) {
  try {
    std::rethrow_exception(failure);
  } catch (const WorkFileHeld&) {
    return "Another run of Dabrin is updating " + shown;
  } catch (const FileError& error) {
    return FatalStopText(error);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace dabrin
