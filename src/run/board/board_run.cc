#include "run/board/board_run.h"

#include <algorithm>
#include <new>
#include <utility>

#include "files/path_parts.h"
#include "run/report/report_text.h"
#include "run/report/shell_quoting.h"

namespace dabrin {
namespace {

constexpr std::size_t kGroupListings = 32;
constexpr std::uint64_t kGroupBytes = 32 * 1024 * 1024;
// A signal leaves the group's listings as they were: it loses at most this
// much finished work.
constexpr auto kGroupTime = std::chrono::milliseconds(100);

}  // namespace

std::string UnattendedFailureText(const std::exception_ptr& failure, const std::string& shown) {
  if (const std::optional<std::string> text = UpdateFailureText(failure, shown)) return *text;
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Internal error";
  }
}

namespace {

// What a step after the replacement (a late writer's upload added) throws,
// as the listing's failure; empty when it succeeds. A stop is passed on.
template <typename Step>
std::string LateFailure(const ListingUpdate& update, Step step) {
  try {
    step();
    return "";
  } catch (const SignalStop&) {
    throw;
  } catch (...) {
    return UnattendedFailureText(std::current_exception(), update.shown());
  }
}

}  // namespace

void BoardRun::Add(std::unique_ptr<ListingUpdate> update, TimePoint started) {
  if (group_.empty()) group_started_ = started;
  group_.push_back(std::move(update));
  if (GroupIsFull()) ReplaceGroup();
}

void BoardRun::Finish() {
  ReplaceGroup();
  RetryHeldListings();
}

bool BoardRun::GroupIsFull() const {
  std::uint64_t bytes = 0;
  for (const auto& update : group_)
    bytes += update->size();
  return group_.size() >= kGroupListings || bytes >= kGroupBytes ||
         (!group_.empty() && waits_.Now() - group_started_ >= kGroupTime);
}

// Syncs the group's work files, all before any rename: the first sync then
// commits the others' metadata along with its own, and their data is on its
// way already. Then each listing is replaced and each directory synced once.
// Until its attempt a listing stays in the group, for Stop to find.
void BoardRun::ReplaceGroup() {
  for (auto& update : group_) {
    // A sync in flight runs to its end; a stop is answered before the next.
    waits_.ThrowIfStopped();
    if (!FailingAlone(update->shown(), update.get(), report_, [&] { update->Sync(); }))
      update.reset();
  }
  for (auto& update : group_) {
    if (update) Attempt(std::move(update), waits_.Now());
  }
  group_.clear();
  SyncReplacedDirectories();
}

// One look for the writers that wait for the previous listings of those
// replaced since the last one; each is let in and its upload read (Release
// catches those that come later). A failure there fails that listing, whose
// replacement stands.
void BoardRun::CatchLateWriters() {
  std::vector<const ListingUpdate*> updates;
  for (const ReplacedListing& replaced : replaced_)
    updates.push_back(replaced.update.get());
  const std::vector<bool> waiting = LateWritersWaiting(calls_, updates);
  for (std::size_t i = 0; i < replaced_.size(); ++i) {
    if (!waiting[i]) continue;
    ListingUpdate& update = *replaced_[i].update;
    replaced_[i].failure = LateFailure(update, [&] { update.CatchLateWriter(waiting[i]); });
  }
}

// The listing ends replaced (waiting for its directory's sync), failed, or
// waiting among the held listings.
void BoardRun::Attempt(std::unique_ptr<ListingUpdate> update, TimePoint held_since) {
  UpdateOutcome outcome = UpdateOutcome::Failed;
  if (!FailingAlone(update->shown(), update.get(), report_, [&] { outcome = update->Attempt(); }))
    return;
  switch (outcome) {
    case UpdateOutcome::Replaced:
      replaced_.push_back({std::move(update), ""});
      return;
    case UpdateOutcome::Unchanged:
      update->Discard();
      report_.Unchanged(update->shown(), update->counters());
      return;
    case UpdateOutcome::Held:
      // Given up only after an attempt that found it still held, so that
      // --wait=1 still tries once more and --wait=0 not at all.
      if (waits_.Now() - held_since >= std::chrono::seconds(run_.wait_seconds)) {
        GiveUp(*update,
               ": held by another program for " + Counted(run_.wait_seconds, "second", "seconds"));
        return;
      }
      held_.push_back({std::move(update), held_since});
      return;
    case UpdateOutcome::Failed:
      GiveUp(*update, update->failure_cause().empty() ? "" : ": " + update->failure_cause());
      return;
    case UpdateOutcome::KeptChanging:
      GiveUp(*update, ": it changed during each of " + std::to_string(kMostPasses) + " passes");
      return;
  }
}

void BoardRun::GiveUp(ListingUpdate& update, const std::string& why) {
  update.Discard();
  report_.Failed(update.shown(), "Failed Attempt At Renaming " + update.shown() + why,
                 UpdateNames(update.names()));
}

// The held listings are tried again once a second, each until it has
// waited as long as --wait allows (see Attempt).
void BoardRun::RetryHeldListings() {
  while (!held_.empty()) {
    ShowHeldListings();
    waits_.Sleep(std::chrono::seconds(1));
    std::vector<HeldListing> waiting = std::move(held_);
    held_.clear();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      try {
        Attempt(std::move(waiting[i].update), waiting[i].since);
      } catch (...) {
        // A stop leaves the listings not yet tried for Stop to find.
        for (std::size_t j = i + 1; j < waiting.size(); ++j)
          held_.push_back(std::move(waiting[j]));
        throw;
      }
    }
    SyncReplacedDirectories();
  }
}

// The held listings by name, and the time left until the last of them is
// given up.
void BoardRun::ShowHeldListings() {
  std::vector<std::string> names;
  auto left = std::chrono::seconds(0);
  for (const HeldListing& held : held_) {
    names.push_back(held.update->shown());
    const auto until = held.since + std::chrono::seconds(run_.wait_seconds);
    left = std::max(left, std::chrono::ceil<std::chrono::seconds>(until - waits_.Now()));
  }
  progress_.Waiting(names, left);
}

// The replaced listings' directories, each synced once, and only then the
// listings logged as replaced. A stop is answered before each directory's
// sync; Stop then logs the rest without it (their renames stand).
void BoardRun::SyncReplacedDirectories(bool sync) {
  if (sync) CatchLateWriters();
  std::vector<std::pair<std::string, std::string>> synced;  // directory, failure
  while (!replaced_.empty()) {
    ListingUpdate& update = *replaced_.front().update;
    const std::string directory = DirectoryOf(update.names().listing);
    auto found = std::find_if(synced.begin(), synced.end(),
                              [&](const auto& entry) { return entry.first == directory; });
    if (found == synced.end()) {
      std::string failure;
      if (sync) {
        waits_.ThrowIfStopped();
        try {
          update.SyncDirectory();
        } catch (const FileError& error) {
          failure = FatalStopText(error);
        }
      }
      found = synced.insert(synced.end(), {directory, failure});
    }
    // A listing whose late upload could not be read keeps the replacement
    // it had; the work file of that pass goes.
    // After a stop no writer is waited for: the run ends at once.
    std::string& late_failure = replaced_.front().failure;
    if (late_failure.empty()) {
      late_failure = LateFailure(update, [&] { update.Release(sync); });
    } else {
      update.Discard();
    }
    LogReplaced(update, late_failure.empty() ? found->second : late_failure);
    replaced_.erase(replaced_.begin());
  }
}

void BoardRun::LogReplaced(ListingUpdate& update, const std::string& failure) {
  if (!failure.empty()) {
    report_.Failed(update.shown(), failure, UpdateNames(update.names()));
  } else if (update.kind() == UpdateKind::Restore) {
    report_.Restored(update.shown(), update.names().backup, !update.restored_without_listing());
  } else {
    report_.Replaced(update.shown(), update.counters(), update.names().backup);
    if (DateChangeLines* lines = update.date_change_lines())
      report_.DateChanges(update.shown(), *lines);
    LogOtherNames(update);
  }
}

void BoardRun::LogOtherNames(ListingUpdate& update) {
  for (const OtherName& other : update.NameOtherNames()) {
    if (other.why.empty()) {
      report_.NamedToo(other.name, update.shown());
    } else {
      report_.Failed(other.name,
                     "another name of " + update.shown() + ", left as it was: " + other.why);
    }
  }
  if (const int others = update.unnamed_links()) {
    report_.Warning(ShellQuoted(update.shown()) + " has " +
                    Counted(others, "other name that keeps", "other names that keep") +
                    " the previous listing");
  }
}

void BoardRun::Stop() {
  SyncReplacedDirectories(false);
  for (const auto& update : group_)
    if (update) update->Discard();
  for (const HeldListing& held : held_)
    held.update->Discard();
  group_.clear();
  held_.clear();
}

}  // namespace dabrin
