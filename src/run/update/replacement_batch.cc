#include "run/update/replacement_batch.h"

#include <algorithm>
#include <utility>

#include "files/open_files.h"
#include "files/path_parts.h"
#include "terminal/signal_stop.h"

namespace dabrin {

std::vector<NotReplaced> ReplacementBatch::Replace(std::vector<PassedListing> listings) {
  SpareDescriptor spare;
  std::vector<PassedListing> synced = Synced(std::move(listings));
  std::vector<Renamed> renamed;
  std::vector<NotReplaced> not_replaced;
  std::exception_ptr stop;
  try {
    for (PassedListing& listing : synced)
      Commit(std::move(listing), renamed, not_replaced);
  } catch (const RunStop&) {
    stop = std::current_exception();
  }
  spare.Free();
  bool waited = false;
  const WriterWaits writers = HoldingStops(stop, waited);
  CatchLateWriters(renamed, writers);
  Finish(renamed, writers, stop == nullptr);
  const bool caught = waited || std::any_of(renamed.begin(), renamed.end(), [](const Renamed& one) {
                        return one.listing.late_upload_added();
                      });
  if (!stop && caught) stop = SignalSinceTheLastLook();
  if (stop) std::rethrow_exception(stop);
  return not_replaced;
}

// The writers' waits, a stop kept in `stop` instead of ending them; a held
// new listing is not waited for after it. `waited` tells that one waited.
WriterWaits ReplacementBatch::HoldingStops(std::exception_ptr& stop, bool& waited) const {
  WriterWaits writers = waits_.writers;
  writers.stopped = [&stop] { return stop != nullptr; };
  writers.pause = [this, &stop, &waited] {
    waited = true;
    if (!stop) {
      try {
        waits_.writers.pause();
        return;
      } catch (const RunStop&) {
        stop = std::current_exception();
      }
    }
    waits_.pause_after_stop();
  };
  return writers;
}

// A stop signal that came in the last moment of a late writer's catch,
// after its last look (or while an upload was added that no wait went
// before), is answered as one during it. Only a signal: a
// failed write of the report is the run's to tell.
std::exception_ptr ReplacementBatch::SignalSinceTheLastLook() const {
  try {
    waits_.stop();
  } catch (const SignalStop&) {
    return std::current_exception();
  } catch (const RunStop&) {
  }
  return nullptr;
}

// A sync in flight runs to its end; a stop is answered before the next. A
// listing given back held before has its work file opened again first.
std::vector<PassedListing> ReplacementBatch::Synced(std::vector<PassedListing> listings) {
  std::vector<PassedListing> synced;
  for (PassedListing& listing : listings) {
    waits_.stop();
    std::optional<UpdateFailure> failure = listing.OpenAgain();
    if (!failure) failure = listing.Sync();
    if (failure) {
      report_.Failed(listing.shown(), *failure, listing.names());
      continue;
    }
    synced.push_back(std::move(listing));
  }
  return synced;
}

// The other names of a listing renamed into place are given the new listing
// at once, before any writer is let into the previous listing, so that an
// upload through any name lands in the new listing.
void ReplacementBatch::Commit(PassedListing listing, std::vector<Renamed>& renamed,
                              std::vector<NotReplaced>& not_replaced) {
  Committed committed = std::move(listing).Commit(waits_.group_stops);
  if (committed.failure) {
    report_.Failed(committed.passed->shown(), *committed.failure, committed.passed->names());
    return;
  }
  switch (committed.outcome) {
    case UpdateOutcome::Replaced: {
      ReplacedListing& replaced = *committed.replaced;
      std::vector<OtherName> others = replaced.NameOtherNames();
      renamed.push_back({std::move(replaced), std::move(others), std::nullopt});
      return;
    }
    case UpdateOutcome::Unchanged:
      report_.Unchanged(*committed.passed);
      return;
    case UpdateOutcome::Held:
      committed.passed->CloseWhileHeld();
      [[fallthrough]];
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
void ReplacementBatch::CatchLateWriters(std::vector<Renamed>& renamed, const WriterWaits& writers) {
  std::vector<const ReplacedListing*> listings;
  for (const Renamed& one : renamed)
    listings.push_back(&one.listing);
  const std::vector<bool> waiting = LateWritersWaiting(calls_, listings);
  for (std::size_t i = 0; i < renamed.size(); ++i) {
    if (waiting[i]) renamed[i].late_failure = renamed[i].listing.CatchWaitingWriter(writers);
  }
}

// Each directory is synced once, a stop answered before each, and only then
// are its listings released and reported. After a stop nothing is synced or
// waited for: the renames stand, and the run ends at once.
void ReplacementBatch::Finish(std::vector<Renamed>& renamed, const WriterWaits& writers,
                              bool durable) {
  std::vector<std::pair<std::string, std::optional<UpdateFailure>>> synced;
  for (std::size_t i = 0; i < renamed.size(); ++i) {
    const std::string directory = DirectoryOf(renamed[i].listing.names().listing);
    auto found = std::find_if(synced.begin(), synced.end(),
                              [&](const auto& entry) { return entry.first == directory; });
    if (found == synced.end()) {
      std::optional<UpdateFailure> failure;
      if (durable) {
        try {
          if (waits_.stop_after_renames) waits_.stop();
          failure = renamed[i].listing.SyncDirectory();
        } catch (const RunStop&) {
          for (std::size_t j = i; j < renamed.size(); ++j)
            Release(renamed[j], writers, std::nullopt, false);
          throw;
        }
      }
      found = synced.insert(synced.end(), {directory, failure});
    }
    Release(renamed[i], writers, found->second, durable);
  }
}

// A listing whose late upload could not be read keeps the replacement it
// had; its names are given up all the same.
void ReplacementBatch::Release(Renamed& renamed, const WriterWaits& writers,
                               const std::optional<UpdateFailure>& directory_failure,
                               bool durable) {
  ReplacedListing& listing = renamed.listing;
  std::optional<UpdateFailure> failure = renamed.late_failure;
  if (!failure) failure = listing.Release(writers, durable);
  if (!failure) failure = directory_failure;
  if (failure) {
    report_.Failed(listing.shown(), *failure, listing.names());
    return;
  }
  report_.Replaced(listing, renamed.others);
}

}  // namespace dabrin
