// A board shaped like a real one, night after night on the real dabrin: the
// unattended run changes only the entries it re-dates, a second night with
// nothing new changes nothing, --rewrap=all lays the listing out as the
// dialogue does, and a listing with one LF-only line end is refused.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/dabrin_command.h"
#include "support/scratch_files.h"
#include "support/test_board.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBar = "                               | ";
constexpr std::string_view kSpacer = "                               |";

// Lines, each ended by CR LF.
std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines)
    bytes += line + "\r\n";
  return bytes;
}

std::string Bar(std::string_view text) {
  return std::string(kBar) + std::string(text);
}

// One entry of a listing, as it stands and as the unattended run leaves it.
struct BoardEntry {
  std::string before;
  std::string after;
};

BoardEntry Same(const std::string& lines) {
  return {lines, lines};
}

// A PCBoard header drawn in code page 437, spacer lines, .EXE entries, old
// ZIP entries without notes, "Download Count:" lines, a box in a
// description, and notes of every kind, one left for its incomplete date.
std::vector<BoardEntry> RealShapedEntries() {
  const std::string box = "\xda\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xbf";
  return {
      Same(
          Lines({"\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb",
                 "\xba  THE NIGHT OWL  -  Area 42: Texts   \xba", "\xc8\xcd\xcd\xcd\xcd\xbc", ""})),
      Same(Lines({"PKZ204G.EXE     202574 02-01-93 PKZIP 2.04g - the standard archiver",
                  Bar("from PKWARE.")})),
      Same(Lines({"OLDGAME.ZIP      12000 03-04-91 A game without a note,   two blanks",
                  std::string(kSpacer), Bar("             01/08/95"),
                  Bar("Download Count: 32   Last Download: 01-01-95"), std::string(kSpacer)})),
      {Lines({"ARJ241A.ZIP     243201 07-12-93 ARJ 2.41a archiver by Robert Jung.   ",
              Bar("Multiple volumes.  Last revision date in archive: 06-30-1993"),
              Bar("Download Count: 4")}),
       Lines({"ARJ241A.ZIP     243201 06-30-93 ARJ 2.41a archiver by Robert Jung.   ",
              Bar("Multiple volumes.")})},
      {Lines({"ANACOOK.ZIP      70117 03-02-94 The Cookbook, Volume 2. Last",
              Bar("revision date in archive: 07-16-94.")}),
       Lines({"ANACOOK.ZIP      70117 07-16-94 The Cookbook, Volume 2."})},
      Same(Lines({"ANACOOK2.ZIP     70118 03-02-94 The Cookbook, Volume 3.",
                  Bar("Last revision date in archive: 7-16-94")})),
      {Lines({"LHA255B.ZIP      70117 03-02-94 LHA 2.55b, LZH archiver.", std::string(kSpacer),
              Bar("14 files - New:01/15/94 Old:12/22/93")}),
       // The spacer line between the kept text and the note goes with the note.
       Lines({"LHA255B.ZIP      70117 01-15-94 LHA 2.55b, LZH archiver."})},
      {Lines({"SHEZ105.ZIP     190456 11-28-94 Shell (Last Revised: 10/31/94) Reg $25.",
              Bar("View, extract and test.")}),
       Lines({"SHEZ105.ZIP     190456 10-31-94 Shell"})},
      Same(Lines({"BOXES.ZIP        25110 05-05-95 Draws boxes like these:", Bar(box),
                  Bar("\xb3 hello \xb3"), Bar("\xc0\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xd9")})),
      Same(Lines({"DIZSCAN.ZIP      25110 12-31-65 Brand new upload, dated ahead. Last",
                  Bar("revision date in archive: 01-01-1996")})),
      Same(Lines({"", "                 -- 9 files in this area --"})),
  };
}

std::string Before(const std::vector<BoardEntry>& entries) {
  std::string bytes;
  for (const BoardEntry& entry : entries)
    bytes += entry.before;
  return bytes;
}

std::string After(const std::vector<BoardEntry>& entries) {
  std::string bytes;
  for (const BoardEntry& entry : entries)
    bytes += entry.after;
  return bytes;
}

// The same listing without its notes: nothing on it to re-date.
std::string WithoutNotes() {
  std::string bytes;
  for (const BoardEntry& entry : RealShapedEntries()) {
    if (entry.before == entry.after) bytes += entry.before;
  }
  return bytes;
}

struct FileMark {
  ino_t inode = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileMark&) const = default;
};

FileMark MarkOf(const fs::path& path) {
  struct stat status;
  EXPECT_EQ(0, stat(path.c_str(), &status)) << path;
  return {status.st_ino,
          std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec};
}

const std::vector<std::string> kListings = {"DIR42", "DIR43", "DIR44"};

TEST(FixedPoint, TheFirstNightChangesOnlyTheNotedEntriesAndTheSecondNothing) {
  const std::vector<BoardEntry> entries = RealShapedEntries();
  TestBoard board(Before(entries), "DIR42");
  WriteFileBytes(board / "DIR43", Before(entries) + Before(entries));
  WriteFileBytes(board / "DIR44", WithoutNotes());
  std::vector<std::string> arguments = {"--days=14", "-v"};
  arguments.insert(arguments.end(), kListings.begin(), kListings.end());

  const CommandEnd first = RunDabrin(board.path(), arguments);
  ASSERT_EQ(0, first.exit_code) << first.Describe();
  EXPECT_EQ(After(entries), ReadFileBytes(board / "DIR42"));
  EXPECT_EQ(After(entries) + After(entries), ReadFileBytes(board / "DIR43"));
  EXPECT_EQ(WithoutNotes(), ReadFileBytes(board / "DIR44"));
  EXPECT_EQ(Before(entries), ReadFileBytes(board / "DIR42.BAK"));
  EXPECT_FALSE(fs::exists(board / "DIR44.BAK"));
  const std::string left = "DIR42: ANACOOK2.ZIP: note left, its date \"7-16-94\" is not complete\n";
  EXPECT_NE(std::string::npos, first.out.find(left)) << first.out;
  EXPECT_NE(std::string::npos,
            first.out.find("DIR42: ANACOOK.ZIP 03-02-94 -> 07-16-94, removed \"Last revision "
                           "date in archive: 07-16-94.\"\n"))
      << first.out;
  EXPECT_NE(std::string::npos, first.out.find("DIR44: 21 lines, 4 ZIP entries, 0 date changes; "
                                              "unchanged\n"))
      << first.out;

  std::vector<FileMark> marks;
  for (const std::string& listing : kListings)
    marks.push_back(MarkOf(board / listing));
  const CommandEnd second = RunDabrin(board.path(), arguments);
  ASSERT_EQ(0, second.exit_code) << second.Describe();
  EXPECT_EQ(std::string::npos, second.out.find("; replaced")) << second.out;
  EXPECT_NE(std::string::npos, second.out.find("3 listings: 0 replaced, 3 unchanged, 0 failed"))
      << second.out;
  // The note left is named again, each night, until the sysop mends it.
  EXPECT_NE(std::string::npos, second.out.find(left)) << second.out;
  for (std::size_t i = 0; i < kListings.size(); ++i)
    EXPECT_TRUE(marks[i] == MarkOf(board / kListings[i])) << kListings[i] << " was touched";
}

// The dialogue, with its keys piped, as a script runs it.
CommandEnd RunDialogueWithKeys(const fs::path& directory) {
  CommandOptions options;
  options.argv = {"/bin/sh", "-c", "printf 'x14\\r' | '" + kDabrin + "'"};
  options.directory = directory;
  return RunCommand(options);
}

TEST(FixedPoint, RewrapAllLaysTheListingOutAsTheDialogueDoes) {
  const std::string listing = Before(RealShapedEntries());
  TestBoard dialogue(listing, "DIR42");
  TestBoard unattended(listing, "DIR42");
  ASSERT_EQ(0, RunDialogueWithKeys(dialogue.path()).exit_code);
  const CommandEnd all = RunDabrin(unattended.path(), {"--days=14", "--rewrap=all", "DIR42"});
  ASSERT_EQ(0, all.exit_code) << all.Describe();
  EXPECT_NE(listing, ReadFileBytes(dialogue.listing()));
  EXPECT_EQ(ReadFileBytes(dialogue.listing()), ReadFileBytes(unattended.listing()));
}

// A CR LF listing with one entry appended in an editor that writes LF line
// ends: read by the listing's rules it would be joined to the next line.
TEST(FixedPoint, AListingWithOneLfOnlyLineIsRefusedByBothRunsNamingTheLine) {
  const std::string listing = "HEAD.ZIP          1000 01-01-95 Head entry\r\n" + Bar("more text") +
                              "\r\nEDITED.ZIP        1000 01-01-95 Added with nano (LF only)\n" +
                              Bar("Last revision date in archive: 12-24-1994") + "\n";
  const std::string why =
      "DIR1: line 3 ends in LF only; PCBoard listings end in CR LF (convert it with unix2dos, "
      "from the dos2unix package)";
  for (const bool unattended : {true, false}) {
    SCOPED_TRACE(unattended ? "unattended" : "dialogue");
    TestBoard board(listing);
    const FileMark before = MarkOf(board.listing());
    const CommandEnd end = unattended ? RunDabrin(board.path(), {"--days=14", "-v"})
                                      : RunDialogueWithKeys(board.path());
    if (unattended) {
      EXPECT_EQ(1, end.exit_code) << end.Describe();
    }
    // The dialogue's screen breaks the message at its 80th column.
    const std::string shown = unattended ? "dabrin: " + why + "\n" : why.substr(0, 80);
    EXPECT_NE(std::string::npos, (end.err + end.out).find(shown)) << end.Describe();
    EXPECT_TRUE(before == MarkOf(board.listing()));
    EXPECT_EQ(listing, ReadFileBytes(board.listing()));
    EXPECT_FALSE(fs::exists(board.backup()));
  }
}

}  // namespace
}  // namespace dabrin
