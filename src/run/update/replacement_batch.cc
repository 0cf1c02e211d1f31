#include "run/update/replacement_batch.h"

#include <algorithm>
#include <utility>

#include "files/path_parts.h"

namespace dabrin {

std::vector<NotReplaced> ReplacementBatch::Replace(std::vector<PassedListing> listings) {
  std::vector<PassedListing> synced = Synced(std::move(listings));
  std::vector<ReplacedListing> replaced;
  std::vector<NotReplaced> not_replaced;
  std::vector<std::optional<UpdateFailure>> failures;
  try {
    for (PassedListing& listing : synced)
      Commit(std::move(listing), replaced, not_replaced);
    failures.resize(replaced.size());
    CatchLateWriters(replaced, failures);
  } catch (const RunStop&) {
    failures.resize(replaced.size());
    Finish(replaced, failures, false);
    throw;
  }
  Finish(replaced, failures, true);
  return not_replaced;
}

// A sync in flight runs to its end; a stop is answered before the next.
std::vector<PassedListing> ReplacementBatch::Synced(std::vector<PassedListing> listings) {
  std::vector<PassedListing> synced;
  for (PassedListing& listing : listings) {
    waits_.stop();
    if (const std::optional<UpdateFailure> failure = listing.Sync()) {
      report_.Failed(listing.shown(), *failure, listing.names());
      continue;
    }
    synced.push_back(std::move(listing));
  }
  return synced;
}

void ReplacementBatch::Commit(PassedListing listing, std::vector<ReplacedListing>& replaced,
                              std::vector<NotReplaced>& not_replaced) {
  Committed committed = std::move(listing).Commit(waits_.group_stops);
  if (committed.failure) {
    report_.Failed(committed.passed->shown(), *committed.failure, committed.passed->names());
    return;
  }
  switch (committed.outcome) {
    case UpdateOutcome::Replaced:
      replaced.push_back(std::move(*committed.replaced));
      return;
    case UpdateOutcome::Unchanged:
      report_.Unchanged(*committed.passed);
      return;
    case UpdateOutcome::Held:
    case UpdateOutcome::Failed:
    case UpdateOutcome::KeptChanging:
      not_replaced.push_back(
          {std::move(*committed.passed), committed.outcome, std::move(committed.cause)});
      return;
  }
}

// One look for the writers that wait for the previous listings; each is let
// in and its upload read (the release catches those that come later). A
// failure there fails that listing, whose replacement stands.
void ReplacementBatch::CatchLateWriters(std::vector<ReplacedListing>& replaced,
                                        std::vector<std::optional<UpdateFailure>>& failures) {
  std::vector<const ReplacedListing*> listings;
  for (const ReplacedListing& listing : replaced)
    listings.push_back(&listing);
  const std::vector<bool> waiting = LateWritersWaiting(calls_, listings);
  for (std::size_t i = 0; i < replaced.size(); ++i) {
    if (waiting[i]) failures[i] = replaced[i].CatchWaitingWriter(waits_.writers);
  }
}

// Each directory is synced once, a stop answered before each, and only then
// are its listings released and reported. After a stop nothing is synced or
// waited for: the renames stand, and the run ends at once.
void ReplacementBatch::Finish(std::vector<ReplacedListing>& replaced,
                              std::vector<std::optional<UpdateFailure>>& failures, bool durable) {
  std::vector<std::pair<std::string, std::optional<UpdateFailure>>> synced;
  for (std::size_t i = 0; i < replaced.size(); ++i) {
    const std::string directory = DirectoryOf(replaced[i].names().listing);
    auto found = std::find_if(synced.begin(), synced.end(),
                              [&](const auto& entry) { return entry.first == directory; });
    if (found == synced.end()) {
      std::optional<UpdateFailure> failure;
      if (durable) {
        try {
          if (waits_.stop_after_renames) waits_.stop();
          failure = replaced[i].SyncDirectory();
        } catch (const RunStop&) {
          durable = false;
          for (std::size_t j = i; j < replaced.size(); ++j)
            Release(replaced[j], failures[j], std::nullopt, false);
          throw;
        }
      }
      found = synced.insert(synced.end(), {directory, failure});
    }
    Release(replaced[i], failures[i], found->second, durable);
  }
}

// A listing whose late upload could not be read keeps the replacement it
// had; its names are given up all the same.
void ReplacementBatch::Release(ReplacedListing& listing, std::optional<UpdateFailure> late_failure,
                               const std::optional<UpdateFailure>& directory_failure,
                               bool durable) {
  std::optional<UpdateFailure> failure = std::move(late_failure);
  if (!failure) failure = listing.Release(waits_.writers, durable);
  if (!failure) failure = directory_failure;
  if (failure) {
    report_.Failed(listing.shown(), *failure, listing.names());
    return;
  }
  std::vector<OtherName> others;
  if (listing.kind() == UpdateKind::Redate) others = listing.NameOtherNames();
  report_.Replaced(listing, others);
}

}  // namespace dabrin
