#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "listing/listing_pass.h"

namespace dabrin {

// The texts of an unattended run's lines, as a script reads them: plain
// counts, names written as the shell would write them, one line each.

// "1 line", "0 lines", "1420000 lines".
std::string Counted(std::int64_t count, std::string_view one, std::string_view many);

// "43 lines, 8 ZIP entries, 6 date changes".
std::string CountsText(const PassCounters& counters);

// `text` with every byte that is not printable ASCII written as a backslash
// and three octal digits: whatever a message holds, it stays one line.
std::string PrintableText(std::string_view text);

// A failure's message as the log writes it after "dabrin: SHOWN: ": SHOWN,
// where the message names it, becomes "it", so that the line names it once
// ("File not found while opening it", "Another run of Dabrin is updating
// it"), and each of `names` (the work file, the backup, ...) is written as
// the shell would write it. A name counts where it stands as a word: at the
// start or after a blank, and at the end or before ": " or " to ".
std::string MessageNaming(std::string_view message, const std::string& shown,
                          const std::vector<std::string>& names);

// The cause of a listing's failure, as two listings that failed alike share
// it: the message with the listing's own names taken out, SHOWN as "it" and
// each of `names` as its place among them (1 for the work file of
// UpdateNames), where no printable text can stand.
std::string CauseText(std::string_view message, const std::string& shown,
                      const std::vector<std::string>& names);

}  // namespace dabrin
