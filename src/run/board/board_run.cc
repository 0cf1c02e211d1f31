#include "run/board/board_run.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "files/open_files.h"
#include "run/report/report_text.h"
#include "run/report/shell_quoting.h"

namespace dabrin {
namespace {

constexpr std::size_t kGroupListings = 32;
constexpr std::uint64_t kGroupBytes = 32 * 1024 * 1024;
// A signal leaves the group's listings as they were: it loses at most this
// much finished work.
constexpr auto kGroupTime = std::chrono::milliseconds(100);
// A writer that waited for a listing's lock is looked at this often, for up
// to ten seconds whatever --wait says: --wait bounds how long a held listing
// is tried, not whether a writer queued behind the run gets its turn. The
// new listing, held by another program when the upload is to be added to
// it, is tried for as long as --wait allows.
constexpr auto kWriterMoment = std::chrono::milliseconds(100);
constexpr int kWriterMomentsPerSecond = 10;
constexpr int kLateWriterMoments = 10 * kWriterMomentsPerSecond;

// A listing of a group keeps up to five descriptors from its pass to its
// release (its work file, the listing read with its lease, the lock of the
// listing's file, the previous listing, the work file's name claimed again),
// and its attempt opens a few more for a moment; the rest of the run (its
// outputs, the directory synced, the look for waiting writers) keeps the
// reserve.
constexpr std::uint64_t kDescriptorsPerListing = 6;
constexpr std::uint64_t kDescriptorsReserved = 16;

// As many listings in a group as the open files allowed leave room for.
std::size_t GroupListingsAllowed() {
  const std::uint64_t free = DescriptorsFree();
  if (free <= kDescriptorsReserved + kDescriptorsPerListing) return 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(
      kGroupListings, (free - kDescriptorsReserved) / kDescriptorsPerListing));
}

}  // namespace

BoardRun::BoardRun(const UnattendedRun& run, FileCalls& calls, GroupStops& waits,
                   UnattendedReport& report, ProgressLine& progress)
    : run_(run),
      waits_(waits),
      report_(report),
      progress_(progress),
      group_listings_(GroupListingsAllowed()),
      batch_(calls,
             {[this] { waits_.ThrowIfStopped(); },
              {[this] { waits_.Sleep(kWriterMoment); }, kLateWriterMoments, kWriterMomentsPerSecond,
               run.wait_seconds * kWriterMomentsPerSecond},
              &waits,
              true,
              [] { std::this_thread::sleep_for(kWriterMoment); }},
             *this) {}

void BoardRun::Add(PassedListing listing, TimePoint started) {
  TellOfLeases(listing);
  if (listing.unchanged()) {
    Unchanged(listing);
    return;
  }
  if (group_.empty()) group_started_ = started;
  group_.push_back(std::move(listing));
  if (GroupIsFull()) ReplaceGroup();
}

// Once a run: where the system grants no lease, the run cannot see a board
// that writes without locks, and says so.
void BoardRun::TellOfLeases(const PassedListing& listing) {
  const int error = listing.lease_unavailable();
  if (error == 0 || told_of_leases_) return;
  told_of_leases_ = true;
  report_.Warning("no lease on " + listing.shown() + " here (" + std::strerror(error) +
                  "): an upload that a board writing without locks (DOSBox) makes while a "
                  "listing is replaced may be lost; one that locks the listing is waited for");
}

void BoardRun::Finish() {
  ReplaceGroup();
  RetryHeldListings();
}

void BoardRun::Stop() {
  group_.clear();
  held_.clear();
}

bool BoardRun::GroupIsFull() const {
  std::uint64_t bytes = 0;
  for (const PassedListing& listing : group_)
    bytes += listing.size();
  return group_.size() >= group_listings_ || bytes >= kGroupBytes ||
         (!group_.empty() && waits_.Now() - group_started_ >= kGroupTime);
}

void BoardRun::ReplaceGroup() {
  std::vector<HeldListing> group;
  const TimePoint now = waits_.Now();
  for (PassedListing& listing : group_)
    group.push_back({std::move(listing), now});
  group_.clear();
  Replace(std::move(group));
}

// The listings not replaced are given up or held, each by the time it has
// been held. The group's failures are told before the run waits for a held
// listing or replaces more.
void BoardRun::Replace(std::vector<HeldListing> listings) {
  std::vector<std::pair<std::string, TimePoint>> since;
  std::vector<PassedListing> passed;
  for (HeldListing& held : listings) {
    since.emplace_back(held.listing.names().listing, held.since);
    passed.push_back(std::move(held.listing));
  }
  for (NotReplaced& not_replaced : batch_.Replace(std::move(passed))) {
    const auto found = std::find_if(since.begin(), since.end(), [&](const auto& entry) {
      return entry.first == not_replaced.listing.names().listing;
    });
    NotReplacedAfterAll(std::move(not_replaced), found->second);
  }
  report_.TellHeldFailures();
}

void BoardRun::NotReplacedAfterAll(NotReplaced not_replaced, TimePoint since) {
  const PassedListing& listing = not_replaced.listing;
  // Given up only after an attempt that found it still held, so that
  // --wait=1 still tries once more and --wait=0 not at all.
  const bool waited_enough = waits_.Now() - since >= std::chrono::seconds(run_.wait_seconds);
  switch (not_replaced.outcome) {
    case UpdateOutcome::Held:
      if (waited_enough && !not_replaced.cause.empty()) {
        report_.Failed(listing.shown(), not_replaced.cause + "; not replaced",
                       UpdateNames(listing.names()));
        return;
      }
      if (waited_enough) {
        GiveUp(listing,
               ": held by another program for " + Counted(run_.wait_seconds, "second", "seconds"));
        return;
      }
      held_.push_back({std::move(not_replaced.listing), since});
      return;
    case UpdateOutcome::KeptChanging:
      // A writer busy for a moment lets it be: it waits as a held one does.
      if (waited_enough) {
        GiveUp(listing, ": it changed during each of " + std::to_string(kMostPasses) + " passes");
        return;
      }
      held_.push_back({std::move(not_replaced.listing), since});
      return;
    default:
      GiveUp(listing, not_replaced.cause.empty() ? "" : ": " + not_replaced.cause);
      return;
  }
}

void BoardRun::GiveUp(const PassedListing& listing, const std::string& why) {
  report_.Failed(listing.shown(), "Failed Attempt At Renaming " + listing.shown() + why,
                 UpdateNames(listing.names()));
}

// The held listings are tried again once a second, each until it has
// waited as long as --wait allows; in groups, so that no more of their work
// files are open at once than a group's.
void BoardRun::RetryHeldListings() {
  while (!held_.empty()) {
    ShowHeldListings();
    waits_.Sleep(std::chrono::seconds(1));
    std::vector<HeldListing> waiting = std::move(held_);
    held_.clear();
    for (std::size_t first = 0; first < waiting.size(); first += group_listings_) {
      const std::size_t end = std::min(waiting.size(), first + group_listings_);
      Replace({std::make_move_iterator(waiting.begin() + first),
               std::make_move_iterator(waiting.begin() + end)});
    }
  }
}

// The held listings by name, and the time left until the last of them is
// given up.
void BoardRun::ShowHeldListings() {
  std::vector<std::string> names;
  auto left = std::chrono::seconds(0);
  for (const HeldListing& held : held_) {
    names.push_back(held.listing.shown());
    const auto until = held.since + std::chrono::seconds(run_.wait_seconds);
    left = std::max(left, std::chrono::ceil<std::chrono::seconds>(until - waits_.Now()));
  }
  progress_.Waiting(names, left);
}

void BoardRun::Replaced(ReplacedListing& listing, const std::vector<OtherName>& others) {
  if (listing.kind() == UpdateKind::Restore) {
    report_.Restored(listing.shown(),
                     {listing.names().backup, listing.restored_from(), listing.backup_run(),
                      listing.carried(), !listing.restored_without_listing()});
    ReportLateUploads(listing.shown(), listing.late_uploads_note());
    for (const std::string& entry : listing.deleted_since())
      report_.Warning(ShellQuoted(listing.shown()) + ": " + ShellQuoted(entry) +
                      " was deleted since the backup; it is back with it");
    ReportOtherNames(listing, others);
    return;
  }
  report_.Replaced(listing.shown(), listing.counters(), listing.names().backup);
  ReportLateUploads(listing.shown(), listing.late_uploads_note());
  if (listing.made_fresh_backup()) {
    report_.Warning(ShellQuoted(listing.names().backup) + " was another name of " +
                    ShellQuoted(listing.shown()) + "; made a fresh backup");
  }
  if (DateChangeLines* lines = listing.date_change_lines())
    report_.DateChanges(listing.shown(), *lines);
  ReportOtherNames(listing, others);
  if (const int unnamed = listing.unnamed_links()) {
    report_.Warning(ShellQuoted(listing.shown()) + " has " +
                    Counted(unnamed, "other name that keeps", "other names that keep") +
                    " the previous listing");
  }
}

void BoardRun::ReportOtherNames(const ReplacedListing& listing,
                                const std::vector<OtherName>& others) {
  for (const OtherName& other : others) {
    if (other.why.empty()) {
      report_.NamedToo(other.name, listing.shown());
    } else {
      report_.Failed(other.name,
                     "another name of " + listing.shown() + ", left as it was: " + other.why);
    }
  }
}

// An upload an earlier run left in the backup, added before the pass.
void BoardRun::ReportLateUploads(const std::string& shown, const std::string& note) {
  if (!note.empty()) report_.Warning(ShellQuoted(shown) + ": " + note);
}

void BoardRun::Unchanged(const PassedListing& listing) {
  report_.Unchanged(listing.shown(), listing.counters());
  ReportLateUploads(listing.shown(), listing.late_uploads_note());
  if (DateChangeLines* lines = listing.date_change_lines())
    report_.DateChanges(listing.shown(), *lines);
}

void BoardRun::Failed(const std::string& shown, const UpdateFailure& failure,
                      const ReplacementNames& names) {
  report_.Failed(shown, failure.text, UpdateNames(names));
}

}  // namespace dabrin
