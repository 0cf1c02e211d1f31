#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"
#include "listing/byte_stream.h"

namespace dabrin {

// A ZIP entry of a listing as the check sees it: what its entry line says
// in columns 1-31.
struct ListedZip {
  // The first word of columns 1-23: the file's name as the listing spells it.
  std::string name;
  // The word after the name within columns 1-23, when it is all digits.
  std::optional<std::uint64_t> size;
  // Columns 24-31, fewer on a shorter line.
  std::string date_column;
};

// The entry's parts of an entry line; nothing for any other line.
std::optional<ListedZip> ListedZipOfLine(std::string_view line);

// The ZIP entries of a listing, in its order, read with the listing's line
// rules. With a cutoff day, the listing pass runs over the listing first
// (writing nothing), and each date column is the one the pass would leave:
// the revision date of an entry it re-dates. Without one, each is as it
// stands. A failure to read the listing throws.
//
// With `other_names`, it also gets the first word of every other line that
// begins in column 1 with no blank: the names of the entries of files that
// are not ZIP archives (and of a heading that starts there), which the
// listing offers too.
std::vector<ListedZip> ReadListedZips(ByteSource& listing, std::optional<DayNumber> cutoff_day,
                                      std::vector<std::string>* other_names = nullptr);

}  // namespace dabrin
