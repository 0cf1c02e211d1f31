/*
 * Holds the diff of a dry run against the listing a real run writes. RealRun and DryRun feed the
 * same in-memory bytes to RunListingPass and DiffListingPass, and Patched applies the resulting
 * diff with the system's patch command, whose output must equal the real run's bytes. The same
 * check runs over a table of listings, random listings and lines of megabytes, with ordinary and
 * with tiny buffers. Other tests compare whole diffs byte for byte and check the write sizes,
 * header names, counters, date change reports and the error for a listing that shrinks. The tests
 * need a POSIX shell with patch on its path.
 */
#include "listing/listing_diff.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "listing_lines.h"
#include "support/scratch_files.h"
#include "support/string_streams.h"

namespace dabrin {
namespace {

using namespace std::string_literals;

// Lines "L1" to "Ln" with CR LF, for changes at chosen places.
std::vector<std::string> NumberedLines(int count) {
  // The strings carry no line end here; Joined adds CR LF, so a test can still append bytes to a
  // line's text.
  std::vector<std::string> lines;
  for (int number = 1; number <= count; ++number)
    lines.push_back(std::string("L") + std::to_string(number));
  return lines;
}

// Does for a vector built at run time what Listing does for a braced list.
std::string Joined(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines)
    bytes += line + "\r\n";
  return bytes;
}

// A NUL byte makes a line that the pass changes and that is easy to read.
std::string WithNulIn(std::vector<std::string> lines, std::initializer_list<int> numbers) {
  // Numbers count from 1: 4 changes lines[3], giving "L4", NUL, CR LF. The pass drops the NUL, so
  // that line differs between the listing and the work file.
  for (int number : numbers)
    lines[static_cast<std::size_t>(number - 1)] += '\0';
  return Joined(lines);
}

// Entries dated 01-01-90 fall before this day and are examined; those dated 12-01-90 are newer and
// are copied as they are.
DayNumber Cutoff() {
  return DateToDay("06-15-90");
}

// Fills the display parameter of a pass where a test looks only at the bytes.
class QuietDisplay : public CounterDisplay {
 public:
  void ShowCounter(Counter, std::int64_t) override {}
};

// Gives the work file of a real run, the expected side of the comparisons. Buffers must match
// those of the dry run when the longest entry is set, since that limit changes which entries are
// re-dated.
std::string RealRun(const std::string& listing, PassBuffers buffers = {}) {
  StringSource source(listing);
  StringSink work_file;
  QuietDisplay display;
  RunListingPass(source, work_file, Cutoff(), display, buffers);
  return work_file.bytes();
}

// Returns the diff as bytes, empty when nothing changes. A read_size below the listing's length
// makes both sources hand it out in pieces; name goes into the diff's headers.
std::string DryRun(const std::string& listing, PassBuffers buffers = {},
                   std::size_t read_size = 1 << 20, std::string_view name = "DIR1") {
  StringSource source(listing, read_size);
  // The dry run needs the listing twice, once for the pass and once for the original bytes, so
  // each gets a source of its own over equal content.
  StringSource original(listing, read_size);
  StringSink diff;
  QuietDisplay display;
  DiffListingPass(source, original, name, Cutoff(), display, diff, buffers);
  return diff.bytes();
}

// Applies the diff to the listing with GNU patch, without fuzz, and returns
// the patched listing; patch's messages go into the failure.
std::string Patched(const std::string& listing, const std::string& diff) {
  ScopedTempDir scratch;
  const std::filesystem::path& dir = scratch.path();
  WriteFileBytes(dir / "DIR1", listing);
  WriteFileBytes(dir / "diff", diff);
  // The cd takes effect in the child shell only, so the test process keeps its directory. With
  // --fuzz=0 each context line must match exactly, --batch keeps patch from asking questions, and
  // --output=new leaves DIR1 as it was.
  const std::string command = "cd '" + dir.string() +
                              "' && patch --batch --silent --fuzz=0 --output=new DIR1 diff"
                              " >messages 2>&1";
  // std::system returns a wait status, not an exit code, hence the WIFEXITED test before
  // WEXITSTATUS.
  const int status = std::system(command.c_str());
  // ASSERT_TRUE can't be used in a function that returns a value, so a failure is recorded and the
  // function goes on.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "patch failed: " << ReadFileBytes(dir / "messages") << "\nthe diff:\n"
      << diff;
  return ReadFileBytes(dir / "new");
}

// The label also becomes the test's name, so labels must stay distinct once their blanks and other
// marks have turned into underscores.
struct ApplyCase {
  const char* what;
  std::string listing;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the
// listing's raw bytes.
void PrintTo(const ApplyCase& c, std::ostream* out) {
  *out << c.what;
}

const std::vector<ApplyCase>& ApplyCases() {
  // Built at the first call, so the suite's registration doesn't depend on the order of static
  // initialisation. Literals holding a NUL need the s suffix, without which the string would end
  // at the NUL.
  static const std::vector<ApplyCase> cases = {
      {"examined entries and notes",
       Listing({"  Demo board files", "",
                Entry("OLD.ZIP", "01-01-90", "Old (last revised: 03/12/89)"),
                Continuation("more text   "), Entry("NEW.ZIP", "12-01-90", "New"),
                Continuation("12 files - new:03-12-90"),
                Entry("ARC.ZIP", "02-02-88", "A collection of tools and a long line of text"),
                Continuation("last revision date in archive: 03/12/1987"),
                Continuation("and a continuation after the note"), "Footer"})},
      {"entry written back as it was",
       Listing({"Header", Entry("SAME.ZIP", "01-01-90", "Short tool"), "Footer"})},
      {"NUL bytes in copied lines", "Head\0er\r\n\0\0Second\r\nThird\0\r\nLast\r\n"s},
      {"NUL between CR and LF", "One\r\0\nTwo\r\n"s},
      {"bare LF last line", Listing({"One", "Two"}) + "Three\n"},
      {"bare LF lines only", "One\nTwo\nThree\n"},
      {"bare CR inside", "One\r\nTwo\rThree\r\nFour\r\nFive\r\n"},
      {"bare CR line ends", "One\rTwo\rThree\r"},
      {"Ctrl-Z with bytes after it", Listing({"One", "Two"}) + "\x1a tail\r\nmore\nend"},
      {"Ctrl-Z in a line", "One\r\nTw\x1ao\r\nThree\r\n"},
      {"Ctrl-Z first", "\x1a" + Listing({"One"})},
      {"last line without CR LF", Listing({"One", "Two"}) + "Three"},
      {"last line a lone CR", Listing({"One"}) + "Two\r"},
      {"empty listing", ""},
      {"nothing to change", Listing({"One", "Two", "Three"})},
      {"changes 6 lines apart", WithNulIn(NumberedLines(20), {4, 11})},
      {"changes 7 lines apart", WithNulIn(NumberedLines(20), {4, 12})},
      {"changes at both ends", WithNulIn(NumberedLines(9), {1, 9})},
      {"old entries in a row",
       Listing({Entry("A.ZIP", "01-01-90", "One (last revised: 03/12/89)"),
                Entry("B.ZIP", "01-01-90", "Two (last revised: 03/12/89)"), Continuation("more"),
                Entry("C.ZIP", "01-01-90", "Three"), "L1", "L2", "L3", "L4", "L5", "L6", "L7",
                Entry("D.ZIP", "01-01-90", "Four   "), "End"})},
      {"continuation lines to the end",
       "Header\r\n" + Entry("END.ZIP", "01-01-90", "Last (last revised: 03/12/89)") + "\r\n" +
           Continuation("more") + "\r\n" + Continuation("and more")},
  };
  return cases;
}

class DiffApplies : public testing::TestWithParam<ApplyCase> {};

// Whatever the listing, patch turns it with the diff into the bytes of a
// real run; a listing a real run leaves as it is gets no diff at all.
TEST_P(DiffApplies, PatchGivesTheRealRunsListing) {
  const std::string& listing = GetParam().listing;
  const std::string expected = RealRun(listing);
  const std::string diff = DryRun(listing);
  if (expected == listing) {
    // Not even the two header lines may appear when there is no hunk.
    EXPECT_EQ("", diff);
  } else {
    // Stops the test here, so that patch isn't run on an empty diff.
    ASSERT_NE("", diff);
    EXPECT_EQ(expected, Patched(listing, diff));
  }
}

// Pieces of the listing split anywhere by the buffers give the same diff.
TEST_P(DiffApplies, SameDiffWithTinyBuffers) {
  const std::string& listing = GetParam().listing;
  // Reads of 2 bytes with buffers of 3 and 5 can part a CR from its LF and cut a line at many
  // places, yet the diff must come out byte for byte the same.
  EXPECT_EQ(DryRun(listing), DryRun(listing, PassBuffers{3, 5}, 2));
}

// With a longest entry of a few bytes every stretch is too long to hold:
// its lines are compared as they come and too long a line is written as it
// comes, and patch still gives the real run's listing.
TEST_P(DiffApplies, PatchGivesTheRealRunsListingThroughLongStretches) {
  const std::string& listing = GetParam().listing;
  // Entry gives 32 columns before the description, 34 bytes with CR LF, so even the limit of 30 is
  // below the shortest entry line it makes. Entries are therefore copied, and the differences come
  // from the line rules.
  for (const PassBuffers buffers :
       {PassBuffers{3, 5, 4}, PassBuffers{64, 64, 10}, PassBuffers{4096, 4096, 30}}) {
    const std::string expected = RealRun(listing, buffers);
    const std::string diff = DryRun(listing, buffers, 7);
    // Skips only when both sides agree that nothing changes. A diff whose hunks leave the bytes as
    // they were is accepted here, provided patch gives back the expected listing.
    if (expected == listing && diff.empty()) continue;
    EXPECT_EQ(expected, Patched(listing, diff)) << "longest entry " << buffers.longest_entry;
  }
}

INSTANTIATE_TEST_SUITE_P(Listings, DiffApplies, testing::ValuesIn(ApplyCases()),
                         [](const testing::TestParamInfo<ApplyCase>& param_info) {
                           // GoogleTest allows only letters, digits and underscores in a test
                           // name, so "changes 6 lines apart" becomes changes_6_lines_apart.
                           std::string name;
                           // The cast matters because std::isalnum is undefined for a negative
                           // char.
                           for (const char* c = param_info.param.what; *c != '\0'; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// Listings put together from random pieces of lines, line ends, NUL bytes,
// Ctrl-Z and entries, for the line rules' meetings no table thinks of.
TEST(ListingDiff, PatchGivesTheRealRunsListingForRandomListings) {
  // CR LF stands in the table twice, which gives it 2 chances in 14. Pieces without a line end run
  // into the next one, so a CR piece followed by an LF piece makes a CR LF, and text can land
  // before an entry's name.
  const std::vector<std::string> pieces = {
      "One",
      "\r",
      "\n",
      "\r\n",
      "\r\n",
      "\0"s,
      "\x1a",
      " ",
      Entry("OLD.ZIP", "01-01-90", "Old (last revised: 03/12/89)") + "\r\n",
      Entry("BARE.ZIP", "01-01-90", "No note"),
      Continuation("more text") + "\r\n",
      Continuation("12 files - new:03-12-88"),
      Entry("NEW.ZIP", "12-01-90", "New") + "\r\n",
      std::string(300, 'x')};
  // The seed is fixed and the engine's sequence is set by the standard. Taking remainders, rather
  // than a library distribution, keeps the listings the same on each platform.
  std::mt19937 random(12);
  for (int trial = 0; trial < 150; ++trial) {
    std::string listing;
    // Gives 1 to 16 pieces, so no trial is an empty listing.
    const int count = 1 + static_cast<int>(random() % 16);
    for (int i = 0; i < count; ++i)
      listing += pieces[random() % pieces.size()];
    const std::string expected = RealRun(listing);
    const std::string diff = DryRun(listing);
    if (expected == listing) {
      EXPECT_EQ("", diff);
    } else {
      EXPECT_EQ(expected, Patched(listing, diff)) << testing::PrintToString(listing);
    }
    const PassBuffers short_entry{16, 16, 40};
    const std::string through_long_stretches = DryRun(listing, short_entry, 5);
    if (!through_long_stretches.empty() || RealRun(listing, short_entry) != listing) {
      EXPECT_EQ(RealRun(listing, short_entry), Patched(listing, through_long_stretches))
          << testing::PrintToString(listing);
    }
  }
}

// Lines of megabytes, changed or not, and a listing whose lines end in bare
// carriage returns: patch gives the real run's listing from a diff made in
// bounded memory.
TEST(ListingDiff, PatchGivesTheRealRunsListingForLinesOfMegabytes) {
  const std::string long_line(3'000'000, 'x');
  // patch ends lines at LF only, so these 200,000 lines are one line to it, which the diff must
  // replace by 200,000.
  std::string bare_cr_ends;
  for (int i = 0; i < 200'000; ++i)
    bare_cr_ends += "Line " + std::to_string(i) + "\r";
  const std::string listings[] = {
      Listing({"Head", long_line, "Tail"}),
      Listing({"Head\0"s, long_line, "Tail"}),
      Listing({"Head", long_line + "\0"s, "Tail", "L1", "L2", "L3", "L4", "L5", "L6", "L7\0"s}),
      Listing({"Head", long_line, "A", "B\0"s, "C", "D", "E", "F"}),
      Listing({"Head"}) + long_line + "\r" + Listing({"Tail\0"s}),
      Listing({"Head"}) + long_line,
      bare_cr_ends + "\n" + Listing({"Tail"}),
      Listing({"Head", Entry("OLD.ZIP", "01-01-90", long_line + " (last revised: 03/12/90)"),
               Entry("OLD.ZIP", "01-01-90", "x (last revised: 03/12/90)"), "Tail"}),
  };
  for (const std::string& listing : listings) {
    const std::string diff = DryRun(listing);
    EXPECT_EQ(RealRun(listing), Patched(listing, diff));
  }
  // An entry too long to hold, of lines each short, is copied unchanged:
  // no diff, even though it is compared as it comes.
  std::string many_lines = Listing({"Head", Entry("MANY.ZIP", "01-01-90", "Many")});
  // Each line takes at least 41 bytes with its CR LF, so the entry comes to over 4 million bytes
  // although no line of it is long.
  for (int i = 0; i < 100'000; ++i)
    many_lines += Continuation("line " + std::to_string(i)) + "\r\n";
  EXPECT_EQ("", DryRun(many_lines + Listing({"Tail"})));
  // After the long line the diff is as ever: three lines of context.
  const std::string diff = DryRun(
      Listing({"Head", long_line, "A", "B", "C", "D", "E", "F", "G", "H\0"s, "I", "J", "K", "L"}));
  EXPECT_NE(std::string::npos,
            diff.find("@@ -7,7 +7,7 @@\n E\r\n F\r\n G\r\n-H\0\r\n+H\r\n I\r\n"s));
}

// The diff goes out in writes of a megabyte, not one or two for each hunk.
TEST(ListingDiff, WritesThroughALargeBuffer) {
  std::vector<std::string> lines = NumberedLines(400'000);
  // Every tenth line changes. The nine unchanged lines between are more than two contexts of
  // three, so each of the 40,000 changes has its own hunk.
  for (std::size_t i = 0; i < lines.size(); i += 10)
    lines[i] += '\0';
  const std::string listing = Joined(lines);
  StringSource source(listing);
  StringSource original(listing);
  StringSink diff;
  QuietDisplay display;
  DiffListingPass(source, original, "DIR1", Cutoff(), display, diff);
  EXPECT_GT(diff.bytes().size(), 3u << 20);
  // Full writes of 1,048,576 bytes and one for the rest: a diff of 3.5 times that size takes 3 + 1
  // = 4. The sum holds for a size that isn't an exact multiple.
  EXPECT_EQ(diff.bytes().size() / (1u << 20) + 1, diff.writes());
}

// The dry run tells of each date change as the real run does.
TEST(ListingDiff, TellsOfEachDateChange) {
  class CountingDateChanges : public DateChangeObserver {
   public:
    // Copies the note into a string of its own, so it can be compared after the pass has returned.
    void EntryRedated(const DateChange& change) override { notes.emplace_back(change.note); }
    std::vector<std::string> notes;
  };
  const std::string listing =
      Listing({Entry("OLD.ZIP", "01-01-90", "Old (last revised: 03/12/89)"),
               Entry("ARC.ZIP", "01-01-90", "Arc last revision date in archive: 03-12-1987")});
  StringSource source(listing);
  StringSource original(listing);
  StringSink diff;
  QuietDisplay display;
  CountingDateChanges changes;
  DiffListingPass(source, original, "DIR1", Cutoff(), display, diff, {}, &changes);
  EXPECT_EQ((std::vector<std::string>{"(last revised: 03/12/89)",
                                      "last revision date in archive: 03-12-1987"}),
            changes.notes);
}

struct GoldenCase {
  const char* what;
  std::string listing;
  std::string diff;
};

TEST(ListingDiff, HunkLayout) {
  const std::vector<GoldenCase> cases = {
      {"one change with three lines of context on each side", WithNulIn(NumberedLines(10), {5}),
       "--- DIR1\n+++ DIR1\n"
       "@@ -2,7 +2,7 @@\n L2\r\n L3\r\n L4\r\n-L5\0\r\n+L5\r\n L6\r\n L7\r\n L8\r\n"s},
      {"changes 6 lines apart share a hunk", WithNulIn(NumberedLines(12), {3, 10}),
       "--- DIR1\n+++ DIR1\n"
       "@@ -1,12 +1,12 @@\n L1\r\n L2\r\n-L3\0\r\n+L3\r\n L4\r\n L5\r\n L6\r\n L7\r\n L8\r\n"
       " L9\r\n-L10\0\r\n+L10\r\n L11\r\n L12\r\n"s},
      {"changes 7 lines apart get a hunk each", WithNulIn(NumberedLines(12), {3, 11}),
       "--- DIR1\n+++ DIR1\n"
       "@@ -1,6 +1,6 @@\n L1\r\n L2\r\n-L3\0\r\n+L3\r\n L4\r\n L5\r\n L6\r\n"
       "@@ -8,5 +8,5 @@\n L8\r\n L9\r\n L10\r\n-L11\0\r\n+L11\r\n L12\r\n"s},
      {"a last line without a line end", "One\r\nTwo",
       "--- DIR1\n+++ DIR1\n"
       "@@ -1,2 +1,2 @@\n One\r\n-Two\n\\ No newline at end of file\n+Two\r\n"},
      {"a bare CR splits one line of patch's into two", "One\r\nTwo\rThree\r\n",
       "--- DIR1\n+++ DIR1\n"
       "@@ -1,2 +1,3 @@\n One\r\n-Two\rThree\r\n+Two\r\n+Three\r\n"},
      {"everything from Ctrl-Z on is removed", "One\r\n\x1aTail\r\nEnd",
       "--- DIR1\n+++ DIR1\n"
       "@@ -1,3 +1 @@\n One\r\n-\x1aTail\r\n-End\n\\ No newline at end of file\n"},
      {"a listing that ends up empty", "\x1aTail\r\n",
       "--- DIR1\n+++ DIR1\n"
       "@@ -1 +0,0 @@\n-\x1aTail\r\n"},
  };
  for (const GoldenCase& c : cases)
    EXPECT_EQ(c.diff, DryRun(c.listing)) << c.what;
}

// A hunk of megabytes is written in parts without context, which patch
// applies all the same; the hunks around it keep their context.
TEST(ListingDiff, OverlongHunkInParts) {
  std::vector<std::string> lines = NumberedLines(150'000);
  std::string changed_run;
  for (std::size_t i = 0; i < lines.size(); ++i)
    changed_run += lines[i] + ((i >= 10 && i < 140'000) || i == 148'999 ? "\0\r\n"s : "\r\n"s);
  std::string bare_cr_ends;
  for (const std::string& line : lines)
    bare_cr_ends += line + "\r";
  for (const std::string& listing : {changed_run, bare_cr_ends + "\n"}) {
    const std::string diff = DryRun(listing);
    EXPECT_EQ(RealRun(listing), Patched(listing, diff));
    std::size_t hunks = 0;
    // Lines of a hunk begin with a blank, a sign or a backslash, so an @@ right after a line feed
    // is a hunk header.
    for (std::size_t at = diff.find("\n@@ "); at != std::string::npos;
         at = diff.find("\n@@ ", at + 1))
      ++hunks;
    EXPECT_LE(3u, hunks);
  }
  const std::string diff = DryRun(changed_run);
  // The first part starts at the first changed line, 11; with context it would start at 8.
  EXPECT_EQ(0u, diff.find("--- DIR1\n+++ DIR1\n@@ -11,"));
  EXPECT_NE(std::string::npos, diff.find("\n@@ -148997,7 +148997,7 @@\n L148997\r\n"));
}

// patch -p0 finds the listing by the name in the headers.
TEST(ListingDiff, HeaderNames) {
  const std::string listing = "One\0\r\n"s;
  const std::string hunk = "@@ -1 +1 @@\n-One\0\r\n+One\r\n"s;
  // A plain name stands bare in the headers. One with a blank, quote, backslash or control byte is
  // quoted with C escapes, so the byte 0x1b becomes octal \033.
  const struct {
    std::string name;
    std::string header;
  } cases[] = {
      {"DIR1", "--- DIR1\n+++ DIR1\n"},
      {"DIR 1", "--- \"DIR 1\"\n+++ \"DIR 1\"\n"},
      {"a\\b\"c", "--- \"a\\\\b\\\"c\"\n+++ \"a\\\\b\\\"c\"\n"},
      {"t\td\n\x1b", "--- \"t\\td\\n\\033\"\n+++ \"t\\td\\n\\033\"\n"},
  };
  for (const auto& [name, header] : cases) {
    const std::string diff = DryRun(listing, {}, 1 << 20, name);
    EXPECT_EQ(header + hunk, diff);
    ScopedTempDir scratch;
    WriteFileBytes(scratch.path() / name, listing);
    WriteFileBytes(scratch.path() / "diff", diff);
    // No file is named on the command line, so patch must find it through the header, and it
    // patches the file in place.
    const std::string command = "cd '" + scratch.path().string() +
                                "' && patch -p0 --batch --silent --fuzz=0 <diff >/dev/null 2>&1";
    EXPECT_EQ(0, std::system(command.c_str())) << name;
    EXPECT_EQ(RealRun(listing), ReadFileBytes(scratch.path() / name)) << name;
  }
}

TEST(ListingDiff, CountersAreThePassCounters) {
  const std::string listing =
      Listing({Entry("OLD.ZIP", "01-01-90", "Old (last revised: 03/12/89)"), "Footer"});
  StringSource source(listing);
  StringSource original(listing);
  StringSink diff;
  QuietDisplay display;
  const PassCounters counters = DiffListingPass(source, original, "DIR1", Cutoff(), display, diff);
  // Both the entry line and the footer count as lines read, and the counters come back from the
  // dry run just as from a real one.
  EXPECT_EQ(2, counters.lines_read);
  EXPECT_EQ(1, counters.zip_entries);
  EXPECT_EQ(1, counters.date_changes);
}

TEST(ListingDiff, ListingShorterTheSecondTimeIsAnError) {
  const std::string listing = Listing({"One\0"s, "Two", "Three"});
  StringSource source(listing);
  // Four bytes end at the NUL of the first line, before its CR LF. That line is changed, so its
  // original bytes are needed and run out.
  StringSource original(listing.substr(0, 4));
  StringSink diff;
  QuietDisplay display;
  EXPECT_THROW(DiffListingPass(source, original, "DIR1", Cutoff(), display, diff),
               std::runtime_error);
}

}  // namespace
}  // namespace dabrin
