#include "run/replace_listing.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_console.h"
#include "support/file_locks.h"
#include "support/pty_session.h"

namespace dabrin {
namespace {

const std::vector<int> kFullCount = {9, 8, 7, 6, 5, 4, 3, 2, 1};

std::vector<int> Counts(std::initializer_list<std::vector<int>> rounds) {
  std::vector<int> counts;
  for (const std::vector<int>& round : rounds)
    counts.insert(counts.end(), round.begin(), round.end());
  return counts;
}

ino_t InodeOf(const std::filesystem::path& path) {
  struct stat status;
  EXPECT_EQ(0, stat(path.c_str(), &status));
  return status.st_ino;
}

class ReplaceListingTest : public testing::Test {
 protected:
  ReplaceListingTest() : console_(screen_) {
    WriteFileBytes(listing_path_, kOldListing);
    listing_inode_ = InodeOf(listing_path_);
  }

  // Opens both files as the pass leaves them, the new listing written.
  ReplaceOutcome Replace() {
    ListingFile listing(listing_path_.string());
    WorkFile work_file(work_path_.string());
    work_file.Write(kNewListing, sizeof kNewListing - 1);
    if (before_replace_) before_replace_();
    return ReplaceListing(listing, work_file, screen_, console_);
  }

  void ExpectReplaced() {
    EXPECT_EQ(kNewListing, ReadFileBytes(listing_path_));
    EXPECT_EQ(kOldListing, ReadFileBytes(backup_path_));
    // The backup is the previous listing itself, not a copy.
    EXPECT_EQ(listing_inode_, InodeOf(backup_path_));
    EXPECT_FALSE(std::filesystem::exists(work_path_));
  }

  void ExpectRenameFailed(const std::string& listing_bytes) {
    EXPECT_EQ(listing_bytes, ReadFileBytes(listing_path_));
    EXPECT_FALSE(std::filesystem::exists(work_path_));
    EXPECT_EQ("Failed Attempt At Renaming " + listing_path_.string(),
              screen_.RowText(13).substr(screen_.RowText(13).find('F')));
    EXPECT_EQ(12, screen_.At(1, 1).attribute);
    EXPECT_EQ(24, screen_.CursorRow());
  }

  static constexpr char kOldListing[] = "OLD.ZIP  1  01-01-94  old\r\n";
  static constexpr char kNewListing[] = "OLD.ZIP  1  02-02-93  new\r\n";

  ScopedTempDir dir_;
  std::filesystem::path listing_path_ = dir_ / "DIR1";
  std::filesystem::path work_path_ = dir_ / "DIR1.###";
  std::filesystem::path backup_path_ = dir_ / "DIR1.BAK";
  ino_t listing_inode_ = 0;
  std::function<void()> before_replace_;
  Screen screen_;
  FakeConsole console_;
};

TEST_F(ReplaceListingTest, AFreeListingIsReplacedAtOnce) {
  EXPECT_EQ(ReplaceOutcome::Replaced, Replace());
  ExpectReplaced();
  EXPECT_EQ(0, console_.seconds());
  EXPECT_EQ("", screen_.RowText(19));
}

TEST_F(ReplaceListingTest, AnOldBackupIsReplacedByTheNewOne) {
  WriteFileBytes(backup_path_, "an earlier backup\r\n");
  EXPECT_EQ(ReplaceOutcome::Replaced, Replace());
  ExpectReplaced();
}

TEST_F(ReplaceListingTest, TheNewListingKeepsWhatWasWrittenAndTheBackupIsOnDisk) {
  EXPECT_EQ(ReplaceOutcome::Replaced, Replace());
  struct stat status;
  ASSERT_EQ(0, stat(listing_path_.c_str(), &status));
  EXPECT_EQ(1u, status.st_nlink);
  ASSERT_EQ(0, stat(backup_path_.c_str(), &status));
  EXPECT_EQ(1u, status.st_nlink);
}

TEST_F(ReplaceListingTest, EveryKindOfLockCountsDownUntilReleased) {
  for (LockKind kind : {LockKind::Flock, LockKind::SharedFlock, LockKind::RecordLock}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::filesystem::remove(backup_path_);
    WriteFileBytes(listing_path_, kOldListing);
    listing_inode_ = InodeOf(listing_path_);
    Screen screen;
    FakeConsole console(screen);
    auto lock = std::make_unique<HeldLock>(listing_path_, kind);
    // Released during the second round, so that the third attempt succeeds.
    console.OnSecond([&](int second) {
      if (second == 12) lock->Release();
    });
    ListingFile listing(listing_path_.string());
    WorkFile work_file(work_path_.string());
    work_file.Write(kNewListing, sizeof kNewListing - 1);
    EXPECT_EQ(ReplaceOutcome::Replaced, ReplaceListing(listing, work_file, screen, console));
    EXPECT_EQ(Counts({kFullCount, kFullCount}), console.CountsShown());
    ExpectReplaced();
  }
}

TEST_F(ReplaceListingTest, TheRetryPanelStandsBelowTheStatusPanel) {
  screen_.MoveCursor(13, 1);
  screen_.PrintText("Processing line :  12", false);
  HeldLock lock(listing_path_, LockKind::Flock);
  console_.KeyDuringSecond(1);
  Replace();
  const std::string& shown = console_.last_countdown_screen();
  EXPECT_NE(std::string::npos, shown.find("Processing line :  12\n")) << shown;
  EXPECT_NE(std::string::npos, shown.find("Sharing Violation Attempting to Update")) << shown;
  EXPECT_NE(std::string::npos, shown.find("Will Retry in 9 seconds")) << shown;
  EXPECT_NE(std::string::npos, shown.find("<Any Key to Abort>")) << shown;
}

TEST_F(ReplaceListingTest, AKeyDuringTheCountdownGivesUp) {
  HeldLock lock(listing_path_, LockKind::Flock);
  console_.KeyDuringSecond(4);
  EXPECT_EQ(ReplaceOutcome::RenameFailed, Replace());
  EXPECT_EQ((std::vector<int>{9, 8, 7, 6}), console_.CountsShown());
  ExpectRenameFailed(kOldListing);
  EXPECT_FALSE(std::filesystem::exists(backup_path_));
}

TEST_F(ReplaceListingTest, AKeyTypedBeforeThePanelGivesUpAfterTheFirstSecond) {
  HeldLock lock(listing_path_, LockKind::Flock);
  console_.KeyWaiting();
  EXPECT_EQ(ReplaceOutcome::RenameFailed, Replace());
  EXPECT_EQ((std::vector<int>{9}), console_.CountsShown());
  ExpectRenameFailed(kOldListing);
}

TEST_F(ReplaceListingTest, AKeyJustAfterTheFirstTestStartsANewAttemptAtOnce) {
  auto lock = std::make_unique<HeldLock>(listing_path_, LockKind::Flock);
  console_.KeyAfterFirstTestOfSecond(3);
  console_.OnSecond([&](int second) {
    if (second == 5) lock->Release();
  });
  EXPECT_EQ(ReplaceOutcome::Replaced, Replace());
  EXPECT_EQ(Counts({{9, 8, 7}, kFullCount}), console_.CountsShown());
  ExpectReplaced();
}

TEST_F(ReplaceListingTest, ABackupThatCannotBeDeletedCountsDownUntilAKey) {
  std::filesystem::create_directory(backup_path_);
  WriteFileBytes(backup_path_ / "inside", "x");
  console_.KeyDuringSecond(20);
  EXPECT_EQ(ReplaceOutcome::RenameFailed, Replace());
  EXPECT_EQ(Counts({kFullCount, kFullCount, {9, 8}}), console_.CountsShown());
  ExpectRenameFailed(kOldListing);
  EXPECT_TRUE(std::filesystem::is_directory(backup_path_));
}

TEST_F(ReplaceListingTest, AListingChangedSinceItWasReadIsNotReplaced) {
  const std::string changed = std::string(kOldListing) + "ADDED.ZIP  1  01-01-94  x\r\n";
  before_replace_ = [&] { WriteFileBytes(listing_path_, changed); };
  EXPECT_EQ(ReplaceOutcome::RenameFailed, Replace());
  EXPECT_EQ(0, console_.seconds());
  ExpectRenameFailed(changed);
  EXPECT_FALSE(std::filesystem::exists(backup_path_));
}

TEST_F(ReplaceListingTest, AListingPutInPlaceByAnotherProgramIsNotReplaced) {
  before_replace_ = [&] {
    WriteFileBytes(dir_ / "other", kOldListing);
    std::filesystem::rename(dir_ / "other", listing_path_);
  };
  EXPECT_EQ(ReplaceOutcome::RenameFailed, Replace());
  ExpectRenameFailed(kOldListing);
}

TEST_F(ReplaceListingTest, AListingChangedDuringTheCountdownIsNotReplaced) {
  auto lock = std::make_unique<HeldLock>(listing_path_, LockKind::Flock);
  const std::string changed = "CHANGED.ZIP  1  01-01-94  by the board\r\n";
  console_.OnSecond([&](int second) {
    if (second != 3) return;
    WriteFileBytes(listing_path_, changed);
    lock->Release();
  });
  EXPECT_EQ(ReplaceOutcome::RenameFailed, Replace());
  EXPECT_EQ(kFullCount, console_.CountsShown());
  ExpectRenameFailed(changed);
}

TEST_F(ReplaceListingTest, AListingDeletedMeanwhileIsNotRecreated) {
  before_replace_ = [&] { std::filesystem::remove(listing_path_); };
  EXPECT_EQ(ReplaceOutcome::RenameFailed, Replace());
  EXPECT_FALSE(std::filesystem::exists(listing_path_));
  EXPECT_FALSE(std::filesystem::exists(work_path_));
}

}  // namespace
}  // namespace dabrin
