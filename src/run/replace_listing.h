#pragma once

#include "files/listing_files.h"
#include "screen/console.h"
#include "screen/screen.h"

namespace dabrin {

enum class ReplaceOutcome { Replaced, RenameFailed };

// Closes both files of the pass (syncing the work file first) and puts the
// work file in the listing's place, the previous listing kept as the backup
// file (listing path + ".BAK"). While another program holds the listing, or a
// backup file cannot be deleted, the retry panel counts down nine seconds
// between attempts; a key during the countdown gives up. Giving up, a
// listing that changed since the pass opened it, or a failed final rename
// leave the listing as it was, delete the work file and show the
// rename-failed screen. Throws FileError when the work file cannot be synced
// or closed, before anything is renamed.
ReplaceOutcome ReplaceListing(ListingFile& listing, WorkFile& work_file, Screen& screen,
                              Console& console);

}  // namespace dabrin
