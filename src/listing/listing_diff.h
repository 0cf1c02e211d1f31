#pragma once

#include <string_view>

#include "calendar/calendar.h"
#include "listing/byte_stream.h"
#include "listing/listing_pass.h"

namespace dabrin {

// The dry run of the listing pass: instead of a new listing, a unified diff
// (as GNU diff -u writes it: "--- NAME" and "+++ NAME", three lines of
// context, "@@ -a,b +c,d @@" hunks) that turns the listing into exactly the
// bytes RunListingPass would write, when GNU patch applies it to the listing.
//
// listing: read by the pass, as in a real run.
// original_again: the same listing from its first byte once more; the diff's
//   lines come from it as they stand, CR LF kept, NUL bytes and everything
//   from byte 26 on included (a real run drops them, so they are removed).
// listing_name: the name in the two header lines. A name with blanks,
//   control characters, '"' or '\' is written in C quotes, which patch reads
//   back (it would take a bare name to end at its first blank).
// diff_out: gets the diff; nothing at all when the pass would change nothing.
//
// date_changes: told of each date change, as by RunListingPass.
//
// Both listings are read once from front to back in buffered reads, and the
// diff is written through a buffer of a megabyte. Memory holds one piece of
// the listing (a line, or an examined entry with its continuation lines;
// more where lines end in a bare CR) and one hunk, and never more than a few
// times the longest entry of each: lines beyond that are compared as they
// come, and a line too long to hold is written as it comes, removed or
// added, even if it stays the same. A failure to read or write throws; so
// does an original_again that ends before the listing does.
PassCounters DiffListingPass(ByteSource& listing, ByteSource& original_again,
                             std::string_view listing_name, DayNumber cutoff_day,
                             CounterDisplay& display, ByteSink& diff_out, PassBuffers buffers = {},
                             DateChangeObserver* date_changes = nullptr);

}  // namespace dabrin
