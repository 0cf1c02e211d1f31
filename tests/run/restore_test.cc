// --restore in process, on the fake file calls: the backup takes the
// listing's place and the listing the backup's, however the run is cut off.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "run/board/unattended_run.h"
#include "support/fake_file_calls.h"
#include "support/unattended_on_fake.h"

namespace dabrin {
namespace {

const std::string kRedated = "ARJ241A.ZIP     243201 06-30-93 ARJ 2.41a archiver.\r\n";
const std::string kBefore =
    "ARJ241A.ZIP     243201 07-12-93 ARJ 2.41a archiver. Last revision date in archive: "
    "06-30-1993\r\n";

UnattendedEnd Restore(FakeFileCalls& calls, int wait_seconds = 0) {
  UnattendedRun run;
  run.restore = true;
  run.listings = {"DIR1"};
  run.wait_seconds = wait_seconds;
  run.identity = "2027-01-04T09:00:00-200";
  return RunUnattendedOn(calls, run);
}

// The board after a night's run: the re-dated listing and its backup.
FakeFileCalls Board() {
  FakeFileCalls board;
  board.Write("DIR1", kRedated);
  board.Write("DIR1.BAK", kBefore);
  return board;
}

TEST(Restore, PutsTheBackupBackAndASecondRestoreUndoesIt) {
  FakeFileCalls board = Board();
  const FileIdentity backup = board.IdentityOf("DIR1.BAK");
  const UnattendedEnd first = Restore(board);
  EXPECT_EQ(0, first.status) << first.errors;
  EXPECT_EQ("DIR1: restored from DIR1.BAK; the listing it replaced is now DIR1.BAK\n",
            first.report);
  EXPECT_EQ(kBefore, board.Contents("DIR1"));
  EXPECT_EQ(kRedated, board.Contents("DIR1.BAK"));
  // The backup itself is the listing now, not a copy of it.
  EXPECT_TRUE(backup.SameFile(board.IdentityOf("DIR1")));
  EXPECT_EQ(1, board.directory_syncs());

  EXPECT_EQ(0, Restore(board).status);
  EXPECT_EQ(kRedated, board.Contents("DIR1"));
  EXPECT_EQ(kBefore, board.Contents("DIR1.BAK"));
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK"}), board.Names());
}

TEST(Restore, WithoutABackupFailsAndTouchesNothing) {
  FakeFileCalls board;
  board.Write("DIR1", kRedated);
  const UnattendedEnd end = Restore(board);
  EXPECT_EQ(1, end.status);
  EXPECT_EQ("dabrin: DIR1: no backup DIR1.BAK to put back\n", end.errors);
  EXPECT_EQ(kRedated, board.Contents("DIR1"));
  EXPECT_EQ((std::set<std::string>{"DIR1"}), board.Names());
}

TEST(Restore, WithoutAListingTheBackupTakesItsName) {
  FakeFileCalls board;
  board.Write("DIR1.BAK", kBefore);
  const UnattendedEnd end = Restore(board);
  EXPECT_EQ(0, end.status) << end.errors;
  EXPECT_EQ("DIR1: restored from DIR1.BAK; there was no listing to keep\n", end.report);
  EXPECT_EQ(kBefore, board.Contents("DIR1"));
  EXPECT_EQ((std::set<std::string>{"DIR1"}), board.Names());
}

TEST(Restore, AHeldListingIsWaitedForAndGivenUpAfterTheWait) {
  FakeFileCalls board = Board();
  board.Hold("DIR1");
  const UnattendedEnd end = Restore(board, 5);
  EXPECT_EQ(1, end.status);
  EXPECT_EQ("dabrin: DIR1: Failed Attempt At Renaming it: held by another program for 5 seconds\n",
            end.errors);
  EXPECT_EQ(kRedated, board.Contents("DIR1"));
  EXPECT_EQ(kBefore, board.Contents("DIR1.BAK"));
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK"}), board.Names());
}

TEST(Restore, AnotherRunAtWorkOnTheListingTurnsItAway) {
  FakeFileCalls board = Board();
  FakeFileCalls other_run = board.AnotherProcess();
  int work_file = -1;
  ASSERT_EQ(0, other_run.CreateNew("DIR1.###", work_file));
  ASSERT_EQ(0, other_run.LockExclusive(work_file));
  const UnattendedEnd end = Restore(board);
  EXPECT_EQ(1, end.status);
  EXPECT_EQ("dabrin: DIR1: Another run of Dabrin is updating it\n", end.errors);
  EXPECT_EQ(kRedated, board.Contents("DIR1"));
  EXPECT_EQ(kBefore, board.Contents("DIR1.BAK"));
}

// A writer that waits for the listing's lock to append an upload, asking
// just before any call of the restore: wherever it writes (the listing before
// the restore reads it, the listing put aside, the one put back), the upload
// is in the restored listing once, with links or copies for the backup.
TEST(Restore, AnUploadQueuedBehindTheRestoreLandsInTheRestoredListing) {
  const std::string queued = "QUEUED.ZIP          12 01-04-27 A caller's upload.\r\n";
  for (const bool links : {true, false}) {
    FakeFileCalls counted = Board();
    Restore(counted);
    for (int call = 1; call <= counted.calls(); ++call) {
      SCOPED_TRACE(testing::Message()
                   << (links ? "links" : "copies") << ", the writer asks before call " << call);
      FakeFileCalls board = Board();
      if (!links) board.RefuseHardLinks();
      board.BeforeCall(call, [&] { board.WriterWaitsFor("DIR1", queued); });
      const UnattendedEnd end = Restore(board);
      board.FinishWriters();
      EXPECT_EQ(0, end.status) << end.errors;
      EXPECT_EQ(kBefore + queued, board.Contents("DIR1"));
    }
  }
}

// A writer that takes no lock, as a board under a DOS emulator writes: it
// opens the listing just before any call of the restore, takes the end the
// file has then, and writes its upload there a few calls later. The upload
// lands once and whole: in the restored listing, carried over, or in the
// listing left as it was, held while the writer has it open.
TEST(Restore, AnUploadOfAWriterTakingNoLockLandsOnceWheneverItOpens) {
  const std::string upload = "UPLOAD.ZIP          12 01-04-27 A caller's upload.\r\n";
  for (const bool links : {true, false}) {
    FakeFileCalls counted = Board();
    if (!links) counted.RefuseHardLinks();
    Restore(counted);
    for (int call = 1; call <= counted.calls(); ++call) {
      for (const int delay : {0, 2, 7}) {
        SCOPED_TRACE(testing::Message()
                     << (links ? "links" : "copies") << ": the writer opens "
                     << "before call " << call << " and writes " << delay << " calls later");
        FakeFileCalls board = Board();
        if (!links) board.RefuseHardLinks();
        board.BeforeCall(call, [&] { board.StaleEndWriter("DIR1", upload, 0, delay); });
        const UnattendedEnd end = Restore(board);
        board.FinishWriters();
        const std::string listing = board.Contents("DIR1");
        if (end.status == 0) {
          EXPECT_EQ(kBefore + upload, listing) << end.errors;
        } else {
          EXPECT_EQ(kRedated + upload, listing) << end.errors;
        }
      }
    }
  }
}

// A program that keeps the listing open for writing (a board under a DOS
// emulator) writes at the end it last saw: a restore that put the backup in
// its place would send its next uploads into the listing put aside, which
// the next re-dating replaces. The listing is held, then left as it was.
TEST(Restore, AListingKeptOpenForWritingIsHeldNotReplaced) {
  FakeFileCalls board = Board();
  board.OpenForWritingElsewhere("DIR1");
  const UnattendedEnd end = Restore(board);
  EXPECT_EQ(1, end.status);
  EXPECT_EQ("dabrin: DIR1: open for writing by another program; not replaced\n", end.errors);
  EXPECT_EQ(kRedated, board.Contents("DIR1"));
  EXPECT_EQ(kBefore, board.Contents("DIR1.BAK"));
}

// Killed after any of its calls, with and without hard links: both listings
// are still there, one of them under the listing's name; a second restore
// then leaves the pair whole, one way round or the other.
TEST(Restore, AKillAfterAnyCallLeavesBothListingsAndTheNextRestoreFinishes) {
  for (const bool links : {true, false}) {
    for (int call = 1;; ++call) {
      SCOPED_TRACE(testing::Message() << (links ? "links" : "copies") << ", call " << call);
      FakeFileCalls board = Board();
      if (!links) board.RefuseHardLinks();
      board.KillAfterCall(call);
      Restore(board);
      const std::string listing = board.Contents("DIR1");
      ASSERT_TRUE(listing == kRedated || listing == kBefore) << listing;
      const std::string other = listing == kRedated ? kBefore : kRedated;
      EXPECT_TRUE(board.Contents("DIR1.BAK") == other || board.Contents("DIR1.BAK.###") == other)
          << "a listing is lost";
      if (!board.killed()) break;
      FakeFileCalls next_run = board.AnotherProcess();
      const UnattendedEnd next = Restore(next_run);
      EXPECT_EQ(0, next.status) << next.errors;
      EXPECT_EQ((std::set<std::string>{kBefore, kRedated}),
                (std::set<std::string>{next_run.Contents("DIR1"), next_run.Contents("DIR1.BAK")}));
      EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK"}), next_run.Names());
    }
  }
}

// The upload a caller made after the night's run, with a continuation line.
const std::string kUpload =
    "CALLER.ZIP        2222 01-04-27 A caller's upload.\r\n"
    "                               | Second line of its description.\r\n";

// The board after a night's run and an upload appended to the listing.
FakeFileCalls BoardWithUpload() {
  FakeFileCalls board;
  board.Write("DIR1", kRedated + kUpload);
  board.Write("DIR1.BAK", kBefore);
  return board;
}

struct CarryOverCase {
  const char* what;
  std::string listing;
  std::string backup;
  // The listing the restore gives, the report and the warnings.
  std::string restored;
  std::string report;
  std::string errors;
};

// Entries are told apart by their file names: what the listing has and the
// backup lacks comes along, at the end, with its continuation lines; what
// the backup has and the listing lacks comes back, with a warning.
TEST(Restore, CarriesOverTheEntriesAddedSinceTheBackup) {
  const std::string kHeader = "  Uploads of the week\r\n";
  const std::string kOld = "OLD.ZIP          100 01-01-27 Deleted after the run.\r\n";
  const std::string kRestoredLine =
      "DIR1: restored from DIR1.BAK; the listing it replaced is now DIR1.BAK\n";
  const std::string kKept =
      "DIR1: restored from DIR1.BAK; kept CALLER.ZIP; the listing it replaced is now DIR1.BAK\n"
      "DIR1: kept CALLER.ZIP, added since the backup\n";
  const std::vector<CarryOverCase> cases = {
      {"an upload appended", kRedated + kUpload, kBefore, kBefore + kUpload, kKept, ""},
      {"an upload between the header and the entries", kHeader + kUpload + kRedated,
       kHeader + kBefore, kHeader + kBefore + kUpload, kKept, ""},
      {"an entry deleted since", kRedated, kBefore + kOld, kBefore + kOld, kRestoredLine,
       "dabrin: DIR1: OLD.ZIP was deleted since the backup; it is back with it\n"},
      {"a backup without its last line end", kRedated + kUpload,
       kBefore.substr(0, kBefore.size() - 2), kBefore + kUpload, kKept, ""},
      {"a backup with an end-of-file mark", kRedated + kUpload, kBefore + "\x1a" + "junk",
       kBefore + kUpload + "\x1a", kKept, ""},
  };
  for (const CarryOverCase& test : cases) {
    SCOPED_TRACE(test.what);
    FakeFileCalls board;
    board.Write("DIR1", test.listing);
    board.Write("DIR1.BAK", test.backup);
    const UnattendedEnd end = Restore(board);
    EXPECT_EQ(0, end.status) << end.errors;
    EXPECT_EQ(test.report, end.report);
    EXPECT_EQ(test.errors, end.errors);
    EXPECT_EQ(test.restored, board.Contents("DIR1"));
    EXPECT_EQ(test.listing, board.Contents("DIR1.BAK"));
    EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK"}), board.Names());
  }
}

// The carried-over listing is a work file of its own, synced before it
// takes the listing's place; a second restore undoes the first and carries
// nothing, since the backup now has every entry.
TEST(Restore, TheListingWithAnUploadIsANewFileAndASecondRestoreUndoesIt) {
  FakeFileCalls board = BoardWithUpload();
  const FileIdentity backup = board.IdentityOf("DIR1.BAK");
  ASSERT_EQ(0, Restore(board).status);
  EXPECT_FALSE(backup.SameFile(board.IdentityOf("DIR1")));
  EXPECT_EQ(kBefore + kUpload, board.Contents("DIR1"));
  const UnattendedEnd second = Restore(board);
  EXPECT_EQ(0, second.status) << second.errors;
  // The backup the first restore made records it: the line says which way
  // round the pair now stands.
  EXPECT_EQ(
      "DIR1: restored the listing before the run of 2027-01-04 09:00; the listing it replaced is "
      "now DIR1.BAK\n",
      second.report);
  EXPECT_EQ(kRedated + kUpload, board.Contents("DIR1"));
  EXPECT_EQ(kBefore + kUpload, board.Contents("DIR1.BAK"));
}

TEST(Restore, AListingOrBackupWithUnixLineEndsIsRefusedAsItStands) {
  for (const bool listing_unix : {true, false}) {
    SCOPED_TRACE(listing_unix ? "listing" : "backup");
    FakeFileCalls board;
    const std::string unix_lines = "CALLER.ZIP 2222 01-04-27 An upload.\nOTHER.ZIP 1 01-04-27 x\n";
    board.Write("DIR1", listing_unix ? unix_lines : kRedated);
    board.Write("DIR1.BAK", listing_unix ? kBefore : unix_lines);
    const UnattendedEnd end = Restore(board);
    EXPECT_EQ(1, end.status);
    EXPECT_NE(std::string::npos, end.errors.find("its lines end in LF only")) << end.errors;
    EXPECT_EQ(listing_unix ? unix_lines : kRedated, board.Contents("DIR1"));
    EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK"}), board.Names());
  }
}

// Killed after any of its calls: the listing's name holds the listing with
// the upload, as it was or restored, and the listing not in place is whole
// under the backup's name (or, just after the swap, the new backup's); the
// next restore leaves the pair whole with the upload in the listing.
TEST(Restore, AKillAfterAnyCallOfACarryOverKeepsTheUploadInTheListing) {
  const std::string listing = kRedated + kUpload;
  const std::string restored = kBefore + kUpload;
  for (const bool links : {true, false}) {
    for (int call = 1;; ++call) {
      SCOPED_TRACE(testing::Message() << (links ? "links" : "copies") << ", call " << call);
      FakeFileCalls board = BoardWithUpload();
      if (!links) board.RefuseHardLinks();
      board.KillAfterCall(call);
      Restore(board);
      const std::string now = board.Contents("DIR1");
      ASSERT_TRUE(now == listing || now == restored) << now;
      if (now == listing) {
        EXPECT_EQ(kBefore, board.Contents("DIR1.BAK"));
      } else {
        EXPECT_TRUE(board.Contents("DIR1.BAK") == listing ||
                    board.Contents("DIR1.BAK.###") == listing)
            << "the listing replaced is lost";
      }
      if (!board.killed()) break;
      FakeFileCalls next_run = board.AnotherProcess();
      const UnattendedEnd next = Restore(next_run);
      EXPECT_EQ(0, next.status) << next.errors;
      const std::string in_place = next_run.Contents("DIR1");
      EXPECT_TRUE(in_place == listing || in_place == restored) << in_place;
      EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK"}), next_run.Names());
    }
  }
}

// A night's run over `listings`, as the run `identity`.
void Night(FakeFileCalls& board, const std::string& identity,
           const std::vector<std::string>& listings) {
  UnattendedRun run;
  run.days = 14;
  run.listings = listings;
  run.identity = identity;
  ASSERT_EQ(0, RunUnattendedOn(board, run).status);
}

UnattendedEnd RestoreOf(FakeFileCalls& board, const std::vector<std::string>& listings,
                        const std::string& which_run = "") {
  UnattendedRun run;
  run.restore = true;
  run.listings = listings;
  run.restore_run = which_run;
  run.identity = "2027-01-04T09:00:00-300";
  return RunUnattendedOn(board, run);
}

const std::string kNight1 = "2027-01-02T04:00:00-100";
const std::string kNight2 = "2027-01-04T04:10:00-200";
const std::string kLha =
    "LHA213.ZIP       47000 07-12-93 LHA 2.13. Last revision date in archive: 05-01-1993\r\n";
const std::string kLhaRedated = "LHA213.ZIP       47000 05-01-93 LHA 2.13.\r\n";
const std::string kLate = "LATE.ZIP          1000 01-03-27 Uploaded after the first night.\r\n";

// DIR1 and DIR2 replaced on the first night, only DIR1 on the second (DIR2
// came out as it was, keeping the first night's backup), and an upload to
// DIR2 since its backup was made.
FakeFileCalls TwoNights() {
  FakeFileCalls board;
  board.Write("DIR1", kBefore);
  board.Write("DIR2", kBefore);
  Night(board, kNight1, {"DIR1", "DIR2"});
  board.Write("DIR1", kRedated + kLha);
  board.Write("DIR2", kRedated + kLate);
  Night(board, kNight2, {"DIR1", "DIR2"});
  return board;
}

TEST(Restore, OverSeveralListingsPutsBackOnlyWhatTheLastRunReplaced) {
  FakeFileCalls board = TwoNights();
  board.Write("DIR3", kRedated);
  const UnattendedEnd end = RestoreOf(board, {"DIR1", "DIR2", "DIR3"});
  EXPECT_EQ(0, end.status) << end.errors;
  // The lines come in the order the listings were named.
  EXPECT_EQ(
      "DIR1: restored the listing before the run of 2027-01-04 04:10; the listing it replaced is "
      "now DIR1.BAK\n"
      "DIR2: not replaced by the last run (backup of 2027-01-02 04:00); left as it is\n"
      "DIR3: no backup DIR3.BAK; left as it is\n"
      "3 listings: 1 restored, 2 left as they were, 0 failed\n",
      end.report);
  EXPECT_EQ("", end.errors);
  EXPECT_EQ(kRedated + kLha, board.Contents("DIR1"));
  EXPECT_EQ(kRedated + kLhaRedated, board.Contents("DIR1.BAK"));
  EXPECT_EQ(kRedated + kLate, board.Contents("DIR2"));
  EXPECT_EQ(kBefore, board.Contents("DIR2.BAK"));
}

// --run names an older night; a listing named alone is restored whatever
// run made its backup, with the upload made since.
TEST(Restore, ANamedRunOrAListingNamedAloneIsPutBackWhateverTheLastRun) {
  FakeFileCalls board = TwoNights();
  const UnattendedEnd named = RestoreOf(board, {"DIR1", "DIR2"}, kNight1);
  EXPECT_EQ(0, named.status) << named.errors;
  EXPECT_EQ(
      "DIR1: not replaced by the run 2027-01-02T04:00:00-100 (backup of 2027-01-04 04:10); left "
      "as it is\n"
      "DIR2: restored the listing before the run of 2027-01-02 04:00; kept LATE.ZIP; the listing "
      "it replaced is now DIR2.BAK\n"
      "DIR2: kept LATE.ZIP, added since the backup\n"
      "2 listings: 1 restored, 1 left as they were, 0 failed\n",
      named.report);
  EXPECT_EQ(kBefore + kLate, board.Contents("DIR2"));

  FakeFileCalls alone = TwoNights();
  EXPECT_EQ(0, RestoreOf(alone, {"DIR2"}).status);
  EXPECT_EQ(kBefore + kLate, alone.Contents("DIR2"));
}

// Without extended attributes no backup records its run: over several
// listings each is left, and named alone each is still put back.
TEST(Restore, WhereNoRecordCanBeKeptOnlyAListingNamedAloneIsPutBack) {
  FakeFileCalls board;
  board.RefuseAttributes();
  board.Write("DIR1", kBefore);
  board.Write("DIR2", kBefore);
  Night(board, kNight1, {"DIR1", "DIR2"});
  const UnattendedEnd end = RestoreOf(board, {"DIR1", "DIR2"});
  EXPECT_EQ(0, end.status) << end.errors;
  EXPECT_EQ(
      "DIR1: its backup DIR1.BAK records no run that made it; left as it is\n"
      "DIR2: its backup DIR2.BAK records no run that made it; left as it is\n"
      "2 listings: 0 restored, 2 left as they were, 0 failed\n",
      end.report);
  EXPECT_EQ(0, RestoreOf(board, {"DIR1"}).status);
  EXPECT_EQ(kBefore, board.Contents("DIR1"));
}

// A night's run killed after any of its calls: the backup, whenever it is
// the previous listing, records the night that made it.
TEST(Restore, AKillAfterAnyCallOfANightLeavesABackupThatRecordsItsRun) {
  for (const bool links : {true, false}) {
    for (int call = 1;; ++call) {
      SCOPED_TRACE(testing::Message() << (links ? "links" : "copies") << ", call " << call);
      FakeFileCalls board;
      board.Write("DIR1", kBefore);
      board.Write("DIR1.BAK", kRedated);
      if (!links) board.RefuseHardLinks();
      board.KillAfterCall(call);
      UnattendedRun run;
      run.days = 14;
      run.listings = {"DIR1"};
      run.identity = kNight2;
      RunUnattendedOn(board, run);
      const std::string listing = board.Contents("DIR1");
      ASSERT_TRUE(listing == kBefore || listing == kRedated) << listing;
      if (listing == kRedated) {
        const std::string backup =
            board.Contents("DIR1.BAK") == kBefore ? "DIR1.BAK" : "DIR1.BAK.###";
        ASSERT_EQ(kBefore, board.Contents(backup));
        EXPECT_EQ(kNight2, board.AttributeOf(backup, "user.dabrin.run"));
      }
      if (!board.killed()) {
        EXPECT_EQ(kRedated, listing);
        break;
      }
    }
  }
}

// The listing the board has before night `night`, and as that night's run
// re-dates it: one entry, its description telling the night.
std::string Before(int night) {
  return "ARJ241A.ZIP     243201 07-12-93 ARJ 2.41a, night " + std::to_string(night) +
         ". Last revision date in archive: 06-30-1993\r\n";
}
std::string Redated(int night) {
  return "ARJ241A.ZIP     243201 06-30-93 ARJ 2.41a, night " + std::to_string(night) + ".\r\n";
}
std::string NightRun(int night) {
  return "2027-01-0" + std::to_string(night) + "T04:00:00-" + std::to_string(100 + night);
}

UnattendedEnd KeepingNight(FakeFileCalls& board, int night) {
  UnattendedRun run;
  run.days = 14;
  run.keep = 3;
  run.listings = {"DIR1"};
  run.identity = NightRun(night);
  return RunUnattendedOn(board, run);
}

// Four nights keeping three backups: the oldest went with the fourth.
FakeFileCalls FourNights() {
  FakeFileCalls board;
  for (int night = 1; night <= 4; ++night) {
    board.Write("DIR1", Before(night));
    EXPECT_EQ(0, KeepingNight(board, night).status);
  }
  return board;
}

TEST(Restore, KeepsTheNewestBackupsAndPutsBackTheOneAskedForKeepingTheListingItReplaces) {
  {
    FakeFileCalls board = FourNights();
    EXPECT_EQ(Redated(4), board.Contents("DIR1"));
    EXPECT_EQ(Before(4), board.Contents("DIR1.BAK"));
    EXPECT_EQ(Before(3), board.Contents("DIR1.BA2"));
    EXPECT_EQ(Before(2), board.Contents("DIR1.BA3"));
    EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "DIR1.BA2", "DIR1.BA3"}), board.Names());
  }
  struct {
    int generation;
    // The backups after the restore, newest first.
    std::vector<std::string> backups;
  } const cases[] = {
      {1, {Redated(4), Before(3), Before(2)}},
      {2, {Redated(4), Before(4), Before(2)}},
      {3, {Redated(4), Before(4), Before(3)}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message() << "--generation=" << test.generation);
    FakeFileCalls board = FourNights();
    UnattendedRun run;
    run.restore = true;
    run.generation = test.generation;
    run.listings = {"DIR1"};
    run.identity = "2027-01-04T09:00:00-300";
    const UnattendedEnd end = RunUnattendedOn(board, run);
    EXPECT_EQ(0, end.status) << end.errors;
    const int night = 5 - test.generation;
    EXPECT_EQ("DIR1: restored the listing before the run of 2027-01-0" + std::to_string(night) +
                  " 04:00; the listing it replaced is now DIR1.BAK\n",
              end.report);
    EXPECT_EQ(Before(night), board.Contents("DIR1"));
    EXPECT_EQ(test.backups,
              (std::vector<std::string>{board.Contents("DIR1.BAK"), board.Contents("DIR1.BA2"),
                                        board.Contents("DIR1.BA3")}));
    EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "DIR1.BA2", "DIR1.BA3"}), board.Names());
  }
}

// The fourth night killed after any of its calls: every backup kept is
// whole under one of the names, and the next run leaves the three newest
// in their places.
TEST(Restore, AKillAfterAnyCallOfANightKeepingThreeLosesNoBackup) {
  for (const bool links : {true, false}) {
    for (int call = 1;; ++call) {
      SCOPED_TRACE(testing::Message() << (links ? "links" : "copies") << ", call " << call);
      FakeFileCalls board;
      for (int night = 1; night <= 3; ++night) {
        board.Write("DIR1", Before(night));
        ASSERT_EQ(0, KeepingNight(board, night).status);
      }
      board.Write("DIR1", Before(4));
      if (!links) board.RefuseHardLinks();
      board.KillAfterCall(call);
      KeepingNight(board, 4);
      std::multiset<std::string> kept;
      for (const std::string& name : board.Names()) {
        if (name != "DIR1" && name != "DIR1.###") kept.insert(board.Contents(name));
      }
      const std::string listing = board.Contents("DIR1");
      ASSERT_TRUE(listing == Before(4) || listing == Redated(4)) << listing;
      for (const std::string& backup : {Before(3), Before(2)})
        EXPECT_TRUE(kept.count(backup)) << backup << " is lost";
      if (listing == Redated(4)) {
        EXPECT_TRUE(kept.count(Before(4))) << "the listing replaced is lost";
      }
      if (!board.killed()) break;
      FakeFileCalls next_run = board.AnotherProcess();
      EXPECT_EQ(0, KeepingNight(next_run, 5).status);
      EXPECT_EQ(Redated(4), next_run.Contents("DIR1"));
      EXPECT_EQ(Before(4), next_run.Contents("DIR1.BAK"));
      EXPECT_EQ(Before(3), next_run.Contents("DIR1.BA2"));
      EXPECT_EQ(Before(2), next_run.Contents("DIR1.BA3"));
    }
  }
}

// --restore --generation=2 with an upload to carry over, killed after any
// of its calls: the listing holds the upload, every listing of the four
// nights is still whole under some name.
TEST(Restore, AKillAfterAnyCallOfARestoreOfAnOlderBackupLosesNoListing) {
  const std::string upload = kUpload;
  for (int call = 1;; ++call) {
    SCOPED_TRACE(testing::Message() << "call " << call);
    FakeFileCalls board = FourNights();
    board.Write("DIR1", Redated(4) + upload);
    board.KillAfterCall(call);
    UnattendedRun run;
    run.restore = true;
    run.generation = 2;
    run.listings = {"DIR1"};
    run.identity = "2027-01-04T09:00:00-300";
    RunUnattendedOn(board, run);
    const std::string listing = board.Contents("DIR1");
    ASSERT_TRUE(listing == Redated(4) + upload || listing == Before(3) + upload) << listing;
    std::multiset<std::string> kept;
    for (const std::string& name : board.Names()) {
      if (name != "DIR1.###") kept.insert(board.Contents(name));
    }
    for (const std::string& whole : {Redated(4) + upload, Before(4), Before(2)})
      EXPECT_TRUE(kept.count(whole)) << whole << " is lost";
    if (!board.killed()) {
      EXPECT_EQ(Before(3) + upload, listing);
      EXPECT_EQ(Redated(4) + upload, board.Contents("DIR1.BAK"));
      EXPECT_EQ(Before(4), board.Contents("DIR1.BA2"));
      EXPECT_EQ(Before(2), board.Contents("DIR1.BA3"));
      break;
    }
  }
}

}  // namespace
}  // namespace dabrin
