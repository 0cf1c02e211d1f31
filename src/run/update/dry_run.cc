/*
 * Produces the diff of one listing by reading it through two separate handles in a single pass,
 * with stop checks on the first input and on the output. The counters are returned once both
 * handles and the path prove to lead to the same, unaltered file.
 */
#include "run/update/dry_run.h"

#include "files/guarded_ops.h"
#include "files/listing_files.h"
#include "listing/listing_diff.h"
#include "run/update/listing_update.h"

namespace dabrin {

PassCounters DryRunListing(FileCalls& calls, const std::string& shown, const std::string& path,
                           DayNumber cutoff_day, CounterDisplay& display, const StopCheck& stop,
                           ByteSink& diff, DateChangeObserver* date_changes, Rewrap rewrap) {
  ListingFile listing(calls, path);
  ListingFile again(calls, path);
  StopCheckedSource source(listing, stop);
  StopCheckedSink diff_out(diff, stop);
  const PassCounters counters = DiffListingPass(source, again, shown, cutoff_day, display, diff_out,
                                                {.rewrap = rewrap}, date_changes);
  // Checked after the pass, so part of the diff may already be written when this throws.
  if (counters.first_line_feed_line != 0)
    throw UpdateRefused(LineFeedRefusal(counters.first_line_feed_line));
  // Both reads must have seen the same listing for the diff to hold.
  if (!again.identity().SameFile(listing.identity()) ||
      FileOperations(calls).Identify(path) != listing.identity())
    throw ListingChangedWhileRead();
  return counters;
}

}  // namespace dabrin
