#pragma once

#include <stdexcept>
#include <string>

#include "calendar/calendar.h"
#include "files/file_calls.h"
#include "listing/byte_stream.h"
#include "listing/listing_pass.h"
#include "run/update/stop_checked.h"

namespace dabrin {

// Thrown when the listing changed while the dry run read it twice.
class ListingChangedWhileRead : public std::runtime_error {
 public:
  ListingChangedWhileRead()
      : std::runtime_error("the listing changed while it was read; its diff does not apply") {}
};

// The dry run of one listing: its pass written as a unified diff to `diff`,
// with no lock, no work file and nothing written beside the listing. `shown`
// names the listing in the diff; `path` is the file; `date_changes`, when
// given, is told of each date change; `rewrap` lays out the entries. Throws FileError when it
// cannot be read, UpdateRefused for a listing whose lines end in a line feed alone.
PassCounters DryRunListing(FileCalls& calls, const std::string& shown, const std::string& path,
                           DayNumber cutoff_day, CounterDisplay& display, const StopCheck& stop,
                           ByteSink& diff, DateChangeObserver* date_changes = nullptr,
                           Rewrap rewrap = Rewrap::All);

}  // namespace dabrin
