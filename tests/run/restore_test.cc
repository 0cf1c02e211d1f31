// --restore in process, on the fake file calls: the backup takes the
// listing's place and the listing the backup's, however the run is cut off.

#include <gtest/gtest.h>

#include <set>
#include <string>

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
  EXPECT_EQ("DIR1: restored from DIR1.BAK; the replaced listing is now DIR1.BAK\n", first.report);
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

}  // namespace
}  // namespace dabrin
