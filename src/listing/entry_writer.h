#pragma once

#include <string_view>

#include "listing/line_output.h"
#include "listing/listing_layout.h"

namespace dabrin {

// Writes an examined entry's text as an entry line of at most 78 characters and
// continuation lines of at most 45 characters of text each.
void WriteEntry(std::string_view entry_text, LineOutput& work_file);

}  // namespace dabrin
