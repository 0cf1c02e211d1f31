/*
 * Checks how the lines of a listing become ZIP entries with a name, an optional size and a raw
 * date column. The first test gives single lines to ListedZipOfLine; the others read whole
 * listings with ReadListedZips. Without a cutoff day the date columns come back as written, and
 * with one they come back as the re-dating pass leaves them. The last test sets both ways against
 * each other on a long listing the pass has no reason to change.
 */
#include "check/listed_zips.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/string_streams.h"

namespace dabrin {
namespace {

using namespace std::string_literals;

struct Expected {
  std::string name;
  std::optional<std::uint64_t> size;
  // Raw text of up to eight characters, so the trailing blank of "DELETED " counts in a
  // comparison.
  std::string date_column;
};

void ExpectEntries(const std::vector<Expected>& expected, const std::vector<ListedZip>& entries) {
  // The loop indexes both vectors by one counter, so unequal lengths must end the helper here.
  // This returns only from the helper; the calling test goes on.
  ASSERT_EQ(expected.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(expected[i].name, entries[i].name);
    EXPECT_EQ(expected[i].size, entries[i].size);
    EXPECT_EQ(expected[i].date_column, entries[i].date_column);
  }
}

TEST(ListedZips, ReadsNameSizeAndDateColumnOfAnEntryLine) {
  const struct {
    const char* what;
    std::string line;
    // Empty when the line must not be taken for an entry.
    std::optional<Expected> entry;
  } cases[] = {
      {"an entry line", "ARJ241A.ZIP     243201 06-30-93 ARJ 2.41a archiver",
       Expected{"ARJ241A.ZIP", 243201, "06-30-93"}},
      {"a word in the date column", "GONE.ZIP         12000 DELETED  Old release",
       Expected{"GONE.ZIP", 12000, "DELETED "}},
      {"no size", "NOSIZE.ZIP             06-30-93 Description",
       Expected{"NOSIZE.ZIP", std::nullopt, "06-30-93"}},
      {"a size that is no number", "ODD.ZIP         12,345 06-30-93",
       Expected{"ODD.ZIP", std::nullopt, "06-30-93"}},
      {"a line that ends in the date column", "SHORT.ZIP         1234 06-3",
       Expected{"SHORT.ZIP", 1234, "06-3"}},
      {"a line that ends after the name", "A.ZIP", Expected{"A.ZIP", std::nullopt, ""}},
      {"a blank first column", " B.ZIP              10 06-30-93",
       Expected{"B.ZIP", 10, "06-30-93"}},
      {"the description is never the size", "C.ZIP                  06-30-93 1234",
       Expected{"C.ZIP", std::nullopt, "06-30-93"}},
      {"lower case .zip is no entry", "arj241a.zip     243201 06-30-93", std::nullopt},
      {"a continuation line", "                               | more.ZIP text", std::nullopt},
      {"an .EXE entry", "PKZ204G.EXE     202574 02-01-93 PKZIP", std::nullopt},
  };
  for (const auto& line_case : cases) {
    SCOPED_TRACE(line_case.what);
    const std::optional<ListedZip> entry = ListedZipOfLine(line_case.line);
    // Both optionals agree past this point, which is what lets the next line dereference the
    // expected entry after testing only the other one.
    ASSERT_EQ(line_case.entry.has_value(), entry.has_value());
    if (entry) ExpectEntries({*line_case.entry}, {*entry});
  }
}

// The heading, the continuation line and the .EXE entry must give no entries. The last line ends
// in a bare CR.
const std::string kListing =
    "Filename          Size Date     Description of File Contents\r\n"
    "ARJ241A.ZIP     243201 06-30-93 ARJ 2.41a archiver by Robert Jung. (last\r\n"
    "                               | revised: 05/02/93)\r\n"
    "LHA255B.ZIP      70117 01-15-94 LHA 2.55b, LZH archiver\r\n"
    "GONE.ZIP         12000 DELETED  files - new:03-12-90\r\n"
    "NEW.ZIP           5000 12-24-64 Too new to examine (last revised: 01/02/60)\r\n"
    "PKZ204G.EXE     202574 02-01-93 PKZIP 2.04g\r";

TEST(ListedZips, ReadsTheEntriesOfAListingAsTheyStand) {
  StringSource listing(kListing, 7);
  ExpectEntries({{"ARJ241A.ZIP", 243201, "06-30-93"},
                 {"LHA255B.ZIP", 70117, "01-15-94"},
                 {"GONE.ZIP", 12000, "DELETED "},
                 {"NEW.ZIP", 5000, "12-24-64"}},
                ReadListedZips(listing, std::nullopt));
}

TEST(ListedZips, ReadsTheDateColumnsAsThePassLeavesThem) {
  // Only ARJ241A.ZIP differs from the test above: its note runs on into the continuation line and
  // gives 05/02/93. NEW.ZIP has a note too, but is newer than the cutoff and keeps its date.
  StringSource listing(kListing);
  // The cutoff lies after every entry but NEW.ZIP, of 2064.
  ExpectEntries({{"ARJ241A.ZIP", 243201, "05-02-93"},
                 {"LHA255B.ZIP", 70117, "01-15-94"},
                 {"GONE.ZIP", 12000, "DELETED "},
                 {"NEW.ZIP", 5000, "12-24-64"}},
                ReadListedZips(listing, DateToDay("01-01-2030")));
}

TEST(ListedZips, ReadsTheSameEntriesThroughThePassWhenItChangesNothing) {
  // Enough entries that the pass hands its lines over in several writes,
  // split wherever its buffer fills; bare CR line ends and NUL bytes too.
  std::string listing_bytes;
  for (int i = 0; i < 20'000; ++i) {
    char entry_line[80];
    // Name, blank, size and blank fill 12 + 1 + 9 + 1 = 23 columns, so the date starts in column
    // 24 as in kListing.
    std::snprintf(entry_line, sizeof entry_line, "%-12s %9d 06-30-93 An archive\r\n",
                  ("F" + std::to_string(i) + ".ZIP").c_str(), i * 7);
    // The s suffix keeps the NUL, which a plain "\0" would lose as an empty C string. Each NUL
    // follows a CR and so stands before the next entry's name.
    listing_bytes += entry_line + "                               | more\r"s + "\0"s;
  }
  StringSource as_they_stand(listing_bytes);
  StringSource through_the_pass(listing_bytes);
  const std::vector<ListedZip> expected = ReadListedZips(as_they_stand, std::nullopt);
  const std::vector<ListedZip> entries = ReadListedZips(through_the_pass, DateToDay("01-01-1980"));
  // Pins the count, since two empty results would also agree.
  ASSERT_EQ(20'000u, expected.size());
  ASSERT_EQ(expected.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(expected[i].name, entries[i].name);
    ASSERT_EQ(expected[i].size, entries[i].size);
    ASSERT_EQ(expected[i].date_column, entries[i].date_column);
  }
}

}  // namespace
}  // namespace dabrin
