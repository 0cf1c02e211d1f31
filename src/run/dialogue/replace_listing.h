#pragma once

#include "files/file_calls.h"
#include "run/update/listing_update.h"
#include "screen/console.h"
#include "screen/screen.h"

namespace dabrin {

// How the dialogue's replacement ended. Done: the listing was replaced, or
// read again after a change and found to need no new form; `counters` are
// those of its last pass. GivenUp: the rename-failed screen shows. Failed: a
// step failed, as `failure` says.
struct Replacement {
  enum class End { Done, GivenUp, Failed };
  End end = End::Done;
  UpdateFailure failure;
  PassCounters counters;
};

// Replaces the passed listing, a batch of one, until it is replaced or given
// up. While another program holds the listing the retry panel counts down
// nine seconds between attempts, and a key during the countdown gives up.
// Giving up, a failure that waiting cannot cure and a listing that kept
// changing show the rename-failed screen for the listing as it is shown.
Replacement ReplaceListing(FileCalls& calls, PassedListing listing, Screen& screen,
                           Console& console);

}  // namespace dabrin
