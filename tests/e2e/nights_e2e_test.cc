// Night after night, on the real dabrin: a listing that comes out as it was
// is left alone, --restore puts the backup back, and the sweep of "*.@@@"
// keeps to the board's directory and never takes PCBoard's CNAMES.@@@.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/dabrin_command.h"
#include "support/file_locks.h"
#include "support/pty_session.h"
#include "support/scratch_files.h"
#include "support/test_board.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;

// Unlike anything a run writes, so a test that finds these bytes in DIR1.BAK knows that no run
// replaced the backup.
const std::string kYesterdaysBackup = "DIR1 as it was yesterday\r\n";

// The dialogue with its keys piped, as a script runs it.
CommandEnd RunDialogueWithKeys(const fs::path& directory) {
  CommandOptions options;
  // The C++ escape leaves \r for the shell's printf to turn into a carriage return. The single
  // quotes keep a program path with blanks in one piece, and the pipeline's exit code is that of
  // its last command, so the tests see dabrin's own.
  options.argv = {"/bin/sh", "-c", "printf 'x14\\r' | '" + kDabrin + "'"};
  options.directory = directory;
  return RunCommand(options);
}

// The unattended run on dabrin.cfg's listing, as the nightly event runs it.
CommandEnd RunUnattendedOnConfig(const fs::path& directory) {
  return RunDabrin(directory, {"--days", "14"});
}

// What a later run must not change: the file itself, its times, its bytes.
struct FileMark {
  // Tells a file replaced by another with the same bytes, which a comparison of contents would
  // miss.
  ino_t inode = 0;
  std::int64_t modified_ns = 0;
  // The change time moves even when a program writes the file and then sets its modification time
  // back.
  std::int64_t changed_ns = 0;
  std::string bytes;
  bool operator==(const FileMark&) const = default;
};

// Reading the bytes can move only the access time, which is not part of the mark, so taking a mark
// never makes a later one differ.
FileMark MarkOf(const fs::path& path) {
  struct stat status;
  EXPECT_EQ(0, stat(path.c_str(), &status)) << path;
  auto ns = [](const timespec& time) {
    // Whole nanoseconds, so that two writes within one second still differ where the file system
    // records them: 2 s and 5 ns give 2000000005. The seconds are widened to 64 bits before the
    // multiplication, which would overflow 32.
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
  };
  return {status.st_ino, ns(status.st_mtim), ns(status.st_ctim), ReadFileBytes(path)};
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Nights, ASecondRunFindsNothingToChangeAndLeavesTheListingAndItsBackup) {
  const struct {
    const char* how;
    CommandEnd (*run)(const fs::path&);
    // The two kinds of run make different bytes of the same sample, so each row brings the
    // function that returns its own expected listing.
    const std::string& (*first_makes)();
    const char* says;
  } runs[] = {
      {"unattended", RunUnattendedOnConfig, DatedSample,
       "DIR1: 39 lines, 8 ZIP entries, 0 date changes; unchanged"},
      {"dialogue with piped keys", RunDialogueWithKeys, RewrittenSample,
       " 0 Date changes have been made and saved!"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.how);
    // A new board for each kind of run; on a shared one the second row would start from a listing
    // already re-dated.
    TestBoard board;
    const CommandEnd first = run.run(board.path());
    ASSERT_EQ(0, first.exit_code) << first.Describe();
    // Fatal, because the second run proves something only if the first one really brought the
    // listing to its final form.
    ASSERT_EQ(run.first_makes(), ReadFileBytes(board.listing()));
    // Both marks are taken between the two runs: they hold what the first run left, and the second
    // must leave exactly that.
    const FileMark listing = MarkOf(board.listing());
    const FileMark backup = MarkOf(board.backup());
    const CommandEnd second = run.run(board.path());
    EXPECT_EQ(0, second.exit_code) << second.Describe();
    EXPECT_TRUE(Contains(second.out, run.says)) << second.Describe();
    EXPECT_TRUE(listing == MarkOf(board.listing())) << "the listing was touched";
    EXPECT_TRUE(backup == MarkOf(board.backup())) << "the backup was touched";
    // If the second run replaced the listing again, the backup would become the re-dated listing
    // and the original would be lost.
    EXPECT_EQ(SampleListing(), ReadFileBytes(board.backup()));
    // The exact set of names also shows that no work file or further backup stays behind.
    EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
  }
}

TEST(Nights, ADryRunOverAListingThatWouldComeOutUnchangedWritesNoHunk) {
  TestBoard board;
  // Brings the listing to its final form first, so that the dry run has nothing left to change.
  ASSERT_EQ(0, RunDabrin(board.path(), {"--days", "14", "DIR1"}).exit_code);
  const CommandEnd dry = RunDabrin(board.path(), {"-n", "--days", "14", "DIR1"});
  EXPECT_EQ(0, dry.exit_code) << dry.Describe();
  // A dry run puts its report line on standard error, as the -v test expects, so with no hunk to
  // show standard output stays empty.
  EXPECT_EQ("", dry.out);
}

TEST(Nights, AListingWhoseReWrapAloneChangesItsBytesIsReplacedOnlyWithRewrapAll) {
  // No note, but blanks at the end of the entry line, which a re-wrap drops.
  const std::string listing = "PKZ204G.ZIP     202574 02-01-93 PKZIP 2.04g   \r\n";
  TestBoard board(listing);
  WriteFileBytes(board.backup(), kYesterdaysBackup);
  // Without --rewrap=all the blanks alone are no reason to replace the listing: with 0 date
  // changes it keeps them.
  const CommandEnd dated = RunDabrin(board.path(), {"--days", "14", "DIR1"});
  EXPECT_EQ(0, dated.exit_code) << dated.Describe();
  EXPECT_EQ("DIR1: 1 line, 1 ZIP entry, 0 date changes; unchanged\n", dated.out);
  EXPECT_EQ(listing, ReadFileBytes(board.listing()));
  const CommandEnd end = RunDabrin(board.path(), {"--days", "14", "--rewrap=all", "DIR1"});
  EXPECT_EQ(0, end.exit_code) << end.Describe();
  // Still 0 date changes, yet replaced: under --rewrap=all the changed bytes are enough.
  EXPECT_EQ("DIR1: 1 line, 1 ZIP entry, 0 date changes; replaced, backup DIR1.BAK\n", end.out);
  EXPECT_EQ("PKZ204G.ZIP     202574 02-01-93 PKZIP 2.04g\r\n", ReadFileBytes(board.listing()));
  // Yesterday's backup has given way to the listing as it stood just before this run, blanks
  // included.
  EXPECT_EQ(listing, ReadFileBytes(board.backup()));
}

TEST(Nights, RestoreTwiceGivesBackTheOriginalPair) {
  TestBoard board;
  // The clock is set for each run because the restore message names the time of the run it undoes.
  ASSERT_EQ(0, RunDabrin(board.path(), {"--days", "14", "DIR1"}, AtLocalTime("2027-01-04 04:10:00"))
                   .exit_code);
  // The inodes follow the two files through the swaps. The re-dated file is DIR1 after the run,
  // DIR1.BAK after the first restore and DIR1 again after the second; the original goes the
  // opposite way.
  const FileMark redated = MarkOf(board.listing());
  const FileMark before = MarkOf(board.backup());
  const CommandEnd first =
      RunDabrin(board.path(), {"--restore", "DIR1"}, AtLocalTime("2027-01-04 09:00:00"));
  EXPECT_EQ(0, first.exit_code) << first.Describe();
  EXPECT_EQ(
      "DIR1: restored the listing before the run of 2027-01-04 04:10; the listing it replaced is "
      "now DIR1.BAK\n",
      first.out);
  EXPECT_EQ(SampleListing(), ReadFileBytes(board.listing()));
  // The same inode shows that the backup file itself was moved into place, not copied.
  EXPECT_EQ(before.inode, MarkOf(board.listing()).inode);
  EXPECT_EQ(redated.inode, MarkOf(board.backup()).inode);
  // The first restore counts as a run of its own, so this one undoes it and names 09:00, neither
  // the 04:10 of the re-dating nor its own 09:05.
  const CommandEnd second =
      RunDabrin(board.path(), {"--restore", "DIR1"}, AtLocalTime("2027-01-04 09:05:00"));
  EXPECT_EQ(0, second.exit_code) << second.Describe();
  EXPECT_EQ(
      "DIR1: restored the listing before the run of 2027-01-04 09:00; the listing it replaced is "
      "now DIR1.BAK\n",
      second.out);
  EXPECT_EQ(redated.inode, MarkOf(board.listing()).inode);
  EXPECT_EQ(DatedSample(), ReadFileBytes(board.listing()));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board.backup()));
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
}

TEST(Nights, RestoreWithoutABackupFailsAndTouchesNothing) {
  TestBoard board;
  const CommandEnd end = RunDabrin(board.path(), {"--restore", "DIR1"});
  EXPECT_EQ(1, end.exit_code) << end.Describe();
  EXPECT_EQ("dabrin: DIR1: no backup DIR1.BAK to put back\n", end.err);
  EXPECT_EQ(SampleListing(), ReadFileBytes(board.listing()));
  // The failed restore leaves no DIR1.BAK and no work file.
  EXPECT_EQ((std::set<std::string>{"DIR1", "dabrin.cfg"}), board.Names());
}

TEST(Nights, RestoreOfAHeldListingWaitsAndGivesUpAfterTheWait) {
  TestBoard board;
  WriteFileBytes(board.backup(), kYesterdaysBackup);
  // Held until the end of the test, so the restore can never get the listing and must use up its
  // one second of --wait.
  HeldLock lock(board.listing(), LockKind::Flock);
  const CommandEnd end = RunDabrin(board.path(), {"--restore", "--wait=1", "DIR1"});
  EXPECT_EQ(1, end.exit_code) << end.Describe();
  EXPECT_EQ("dabrin: DIR1: Failed Attempt At Renaming it: held by another program for 1 second\n",
            end.err);
  EXPECT_EQ(SampleListing(), ReadFileBytes(board.listing()));
  // A restore moves two files, so both are checked: giving up must not leave the swap half done.
  EXPECT_EQ(kYesterdaysBackup, ReadFileBytes(board.backup()));
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
}

// -v: a line for each entry counted among the date changes, after its
// listing's line, with the note it lost: the sample's notes of all three
// kinds, in capitals and not, with two-digit and four-digit years; an entry
// only re-wrapped gets none. A dry run tells the same lines.
TEST(Nights, VerboseTellsEachDateChangeAfterItsListing) {
  const std::string rewrapped_only = "PKZ204G.ZIP     202574 02-01-93 PKZIP 2.04g   \r\n";
  // In the order of the listing, old date first. The new date is the note's with a two-digit year,
  // 06-30-1993 giving 06-30-93; of a New: and Old: pair, New: counts. Separators differ: UNZ512X
  // is expected with slashes, the others with hyphens.
  const std::string changes =
      "DIR1: ARJ241A.ZIP 07-12-93 -> 06-30-93, removed \"Last revision date in archive: "
      "06-30-1993\"\n"
      "DIR1: LHA255B.ZIP 03-02-94 -> 01-15-94, removed \"14 files - New:01/15/94 Old:12/22/93\"\n"
      "DIR1: SHEZ105.ZIP 11-28-94 -> 10-31-94, removed \"(Last Revised: 10/31/94) Registration "
      "$25.\"\n"
      "DIR1: UNZ512X.ZIP 09-14-95 -> 08/28/94, removed \"LAST REVISION DATE IN ARCHIVE: "
      "08/28/1994\"\n"
      "DIR1: PAKINFO.ZIP 01-20-96 -> 12-22-95, removed \"5 files - New:12/22/95  Old:12/21/95\"\n"
      "DIR1: QUICKZIP.ZIP 02-14-96 -> 01-30-96, removed \"(last revised: 01-30-96)\"\n";
  // The added entry brings the totals to 44 lines and 9 ZIP entries but leaves the date changes at
  // 6, one for each line in changes.
  TestBoard board(SampleListing() + rewrapped_only);
  const CommandEnd dry = RunDabrin(board.path(), {"-n", "-v", "--days", "14", "DIR1"});
  EXPECT_EQ(0, dry.exit_code) << dry.Describe();
  EXPECT_EQ("DIR1: 44 lines, 9 ZIP entries, 6 date changes; dry run, would be replaced\n" + changes,
            dry.err);
  // Runs on the same board: finding the 6 date changes again also shows that the dry run wrote
  // nothing.
  const CommandEnd end = RunDabrin(board.path(), {"-v", "--days", "14", "DIR1"});
  EXPECT_EQ(0, end.exit_code) << end.Describe();
  EXPECT_EQ("DIR1: 44 lines, 9 ZIP entries, 6 date changes; replaced, backup DIR1.BAK\n" + changes,
            end.out);
}

// A listing converted to Unix line ends would be read as one line: it is
// refused, and nothing beside it is made or changed.
TEST(Nights, AListingWithUnixLineEndsIsRefusedByBothRuns) {
  std::string unix_listing = SampleListing();
  std::erase(unix_listing, '\r');
  const struct {
    const char* how;
    CommandEnd (*run)(const fs::path&);
    const char* says;
  } runs[] = {
      {"unattended", RunUnattendedOnConfig,
       "dabrin: DIR1: line 1 ends in LF only; PCBoard listings end in CR LF (convert it with "
       "unix2dos, from the dos2unix package)\n"},
      // The screen breaks the message at its 80th column.
      {"dialogue with piped keys", RunDialogueWithKeys,
       "DIR1: line 1 ends in LF only; PCBoard listings end in CR LF (convert it with uni\n"
       "x2dos, from the dos2unix package)"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.how);
    TestBoard board(unix_listing);
    const FileMark listing = MarkOf(board.listing());
    const CommandEnd end = run.run(board.path());
    EXPECT_EQ(1, end.exit_code) << end.Describe();
    // Both streams are searched, since the dialogue tells the refusal on its screen and the
    // unattended run as an error message.
    EXPECT_TRUE(Contains(end.err + end.out, run.says)) << end.Describe();
    EXPECT_TRUE(listing == MarkOf(board.listing())) << "the listing was touched";
    EXPECT_EQ((std::set<std::string>{"DIR1", "dabrin.cfg"}), board.Names());
  }
}

// An entry far longer than any description is copied as it stood, and the
// log says so.
TEST(Nights, AnEntryTooLongToHoldIsCopiedAndTold) {
  // 300 KiB of text is past the 256 KiB limit. The note at the end would re-date a shorter entry,
  // so finding the entry unchanged shows that it was passed over.
  const std::string entry = "HUGE.ZIP            12 01-01-93 " + std::string(300 * 1024, 'x') +
                            " Last revision date in archive: 06-30-1993\r\n";
  TestBoard board(SampleListing() + entry);
  const CommandEnd end = RunDabrin(board.path(), {"--days", "14", "DIR1"});
  EXPECT_EQ(0, end.exit_code) << end.Describe();
  EXPECT_EQ("dabrin: DIR1: 1 entry longer than 256 KiB copied as it stood, not re-dated\n",
            end.err);
  EXPECT_TRUE(ReadFileBytes(board.listing()).ends_with(entry));
}

// Under cron the current directory is the user's home, not the board's.
TEST(Nights, AnUnattendedRunOverNamedListingsSweepsNothing) {
  ScopedTempDir home;
  WriteFileBytes(home / "a.@@@", "the user's own file");
  TestBoard board;
  WriteFileBytes(board / "OLD.@@@", "a leftover in the board's directory");
  // One listing that is there and one that is not: neither a run that finds its listing nor one
  // that fails may sweep.
  for (const std::string& listing : {(board / "DIR1").string(), (board / "DIR99").string()}) {
    SCOPED_TRACE(listing);
    // The exit code is left unchecked because the two listings end differently; only the files
    // matter here.
    RunDabrin(home.path(), {"--days", "14", listing});
    EXPECT_TRUE(fs::exists(home / "a.@@@"));
    // Even beside the named listing the leftover stays; the next test shows it deleted when the
    // listing comes from dabrin.cfg.
    EXPECT_TRUE(fs::exists(board / "OLD.@@@"));
  }
}

TEST(Nights, ConferenceSettingsInTheBoardsDirectorySurviveEveryRun) {
  const struct {
    const char* how;
    CommandEnd (*run)(const fs::path&);
  } runs[] = {
      {"dialogue", RunDialogueWithKeys},
      {"unattended on dabrin.cfg's listing",
       [](const fs::path& board) {
         return RunDabrin(board, {"--days", "14"});
       }},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.how);
    TestBoard board;
    WriteFileBytes(board / "CNAMES.@@@", "conference settings");
    // On a case-sensitive file system this is a second file, so sparing both means the name is
    // recognised in capitals and in small letters.
    WriteFileBytes(board / "cnames.@@@", "the same in small letters");
    WriteFileBytes(board / "OLD.@@@", "a leftover");
    const CommandEnd end = run.run(board.path());
    EXPECT_EQ(0, end.exit_code) << end.Describe();
    EXPECT_EQ("conference settings", ReadFileBytes(board / "CNAMES.@@@"));
    EXPECT_EQ("the same in small letters", ReadFileBytes(board / "cnames.@@@"));
    // Shows that the sweep did run, so the two files above survived by their name and not for want
    // of a sweep.
    EXPECT_FALSE(fs::exists(board / "OLD.@@@"));
  }
  TestBoard board;
  WriteFileBytes(board / "OLD.@@@", "a leftover");
  const CommandEnd end = RunDabrin(board.path(), {"--days", "14"});
  // The unattended run names each file it sweeps, here the only leftover on a new board.
  EXPECT_TRUE(Contains(end.out, "deleted leftover OLD.@@@\n")) << end.Describe();
}

}  // namespace
}  // namespace dabrin
