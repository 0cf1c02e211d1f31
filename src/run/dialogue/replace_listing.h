#pragma once

#include "run/update/listing_update.h"
#include "screen/console.h"
#include "screen/screen.h"

namespace dabrin {

// Attempts the replacement of the update's listing, its work file synced,
// until it is replaced or given up. While another program holds the listing
// the retry panel counts down nine seconds between attempts, and a key
// during the countdown gives up. Giving up, a failure that waiting cannot
// cure and a listing that kept changing show the rename-failed screen for
// the listing as the update shows it. True when the listing was replaced,
// or read again after a change and found to need no new form.
bool ReplaceListing(ListingUpdate& update, Screen& screen, Console& console);

}  // namespace dabrin
