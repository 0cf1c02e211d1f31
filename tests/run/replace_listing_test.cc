#include "run/dialogue/replace_listing.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/file_error.h"
#include "files/listing_files.h"
#include "run/update/listing_replacement.h"
#include "support/fake_console.h"
#include "support/fake_file_calls.h"
#include "support/file_locks.h"
#include "support/scratch_files.h"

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

// Counts nothing: the listing's counters are not the subject here.
class NoDisplay : public CounterDisplay {
 public:
  void ShowCounter(Counter, std::int64_t) override {}
};

// The dialogue's replacement of a listing on the real file system, the pass
// made and its work file synced as the dialogue leaves them.
class ReplaceListingTest : public testing::Test {
 protected:
  ReplaceListingTest() : console_(screen_) {
    WriteFileBytes(listing_path_, kOldListing);
    listing_inode_ = InodeOf(listing_path_);
  }

  bool Replace() { return Replace(screen_, console_); }
  bool Replace(Screen& screen, Console& console) {
    NoDisplay display;
    const std::string listing = listing_path_.string();
    Stepped<ClaimedListing> claimed =
        ClaimedListing::Claim({PosixFileCalls(), display, [] {}}, {listing, listing, kCutoffDay});
    Stepped<PassedListing> passed = std::move(*claimed.state).Pass();
    EXPECT_FALSE(passed.state->Sync());
    if (before_replace_) before_replace_();
    const Replacement replacement =
        ReplaceListing(PosixFileCalls(), std::move(*passed.state), screen, console);
    if (replacement.end == Replacement::End::Failed) throw FileError(0, replacement.failure.text);
    return replacement.end == Replacement::End::Done;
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

  // An entry the pass re-dates from its note, and the same entry re-dated.
  static constexpr char kOldListing[] =
      "OLD.ZIP            123 01-01-94 Old tool. Last revision date in archive: 02-02-1993\r\n";
  static constexpr char kNewListing[] = "OLD.ZIP            123 02-02-93 Old tool.\r\n";
  static constexpr DayNumber kCutoffDay = 16000;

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
  EXPECT_TRUE(Replace());
  ExpectReplaced();
  EXPECT_EQ(0, console_.seconds());
  EXPECT_EQ("", screen_.RowText(19));
}

TEST_F(ReplaceListingTest, AnOldBackupIsReplacedByTheNewOne) {
  WriteFileBytes(backup_path_, "an earlier backup\r\n");
  EXPECT_TRUE(Replace());
  ExpectReplaced();
}

TEST_F(ReplaceListingTest, TheNewListingKeepsWhatWasWrittenAndTheBackupIsOnDisk) {
  EXPECT_TRUE(Replace());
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
    EXPECT_TRUE(Replace(screen, console));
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
  EXPECT_FALSE(Replace());
  EXPECT_EQ((std::vector<int>{9, 8, 7, 6}), console_.CountsShown());
  ExpectRenameFailed(kOldListing);
  EXPECT_FALSE(std::filesystem::exists(backup_path_));
}

TEST_F(ReplaceListingTest, AKeyTypedBeforeThePanelGivesUpAfterTheFirstSecond) {
  HeldLock lock(listing_path_, LockKind::Flock);
  console_.KeyWaiting();
  EXPECT_FALSE(Replace());
  EXPECT_EQ((std::vector<int>{9}), console_.CountsShown());
  ExpectRenameFailed(kOldListing);
}

TEST_F(ReplaceListingTest, AKeyJustAfterTheFirstTestStartsANewAttemptAtOnce) {
  auto lock = std::make_unique<HeldLock>(listing_path_, LockKind::Flock);
  console_.KeyAfterFirstTestOfSecond(3);
  console_.OnSecond([&](int second) {
    if (second == 5) lock->Release();
  });
  EXPECT_TRUE(Replace());
  EXPECT_EQ(Counts({{9, 8, 7}, kFullCount}), console_.CountsShown());
  ExpectReplaced();
}

TEST_F(ReplaceListingTest, AKeyDuringTheCountdownKeepsYesterdaysBackup) {
  WriteFileBytes(backup_path_, "yesterday's backup\r\n");
  HeldLock lock(listing_path_, LockKind::Flock);
  console_.KeyDuringSecond(2);
  EXPECT_FALSE(Replace());
  ExpectRenameFailed(kOldListing);
  EXPECT_EQ("yesterday's backup\r\n", ReadFileBytes(backup_path_));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "DIR1.BAK.###"));
}

TEST_F(ReplaceListingTest, ABackupThatCannotBeReplacedEndsAtOnce) {
  std::filesystem::create_directory(backup_path_);
  WriteFileBytes(backup_path_ / "inside", "x");
  EXPECT_FALSE(Replace());
  EXPECT_EQ(0, console_.seconds());
  ExpectRenameFailed(kOldListing);
  EXPECT_TRUE(std::filesystem::is_directory(backup_path_));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "DIR1.BAK.###"));
}

// A listing that another program changed is read again, so that its change
// is kept and re-dated with the rest.
TEST_F(ReplaceListingTest, AListingChangedSinceItWasReadIsReadAgainWithItsChange) {
  const std::string added = "ADDED.ZIP           12 01-01-94 x\r\n";
  const std::string changed = std::string(kOldListing) + added;
  const std::function<void()> changes[] = {
      [&] { WriteFileBytes(listing_path_, changed); },
      [&] {
        WriteFileBytes(dir_ / "other", changed);
        std::filesystem::rename(dir_ / "other", listing_path_);
      },
  };
  for (const auto& change : changes) {
    std::filesystem::remove(backup_path_);
    WriteFileBytes(listing_path_, kOldListing);
    before_replace_ = change;
    EXPECT_TRUE(Replace());
    EXPECT_EQ(0, console_.seconds());
    EXPECT_EQ(std::string(kNewListing) + added, ReadFileBytes(listing_path_));
    EXPECT_EQ(changed, ReadFileBytes(backup_path_));
    EXPECT_FALSE(std::filesystem::exists(work_path_));
  }
}

// Read again, the changed listing is replaced if its new form differs, and
// left alone if not.
TEST_F(ReplaceListingTest, AListingChangedDuringTheCountdownIsReadAgain) {
  const struct {
    const char* what;
    std::string changed;
    std::string new_listing;
  } cases[] = {
      {"re-dated",
       "CHANGED.ZIP         12 01-01-94 Now. Last revision date in archive: 03-03-1993\r\n",
       "CHANGED.ZIP         12 03-03-93 Now.\r\n"},
      {"as it stands", "CHANGED.ZIP         12 01-01-94 by the board\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(backup_path_);
    WriteFileBytes(listing_path_, kOldListing);
    Screen screen;
    FakeConsole console(screen);
    auto lock = std::make_unique<HeldLock>(listing_path_, LockKind::Flock);
    console.OnSecond([&](int second) {
      if (second != 3) return;
      WriteFileBytes(listing_path_, c.changed);
      lock->Release();
    });
    EXPECT_TRUE(Replace(screen, console));
    EXPECT_EQ(kFullCount, console.CountsShown());
    if (c.new_listing.empty()) {
      EXPECT_EQ(c.changed, ReadFileBytes(listing_path_));
      EXPECT_FALSE(std::filesystem::exists(backup_path_));
    } else {
      EXPECT_EQ(c.new_listing, ReadFileBytes(listing_path_));
      EXPECT_EQ(c.changed, ReadFileBytes(backup_path_));
    }
    EXPECT_FALSE(std::filesystem::exists(work_path_));
  }
}

TEST_F(ReplaceListingTest, AListingDeletedMeanwhileIsNotRecreated) {
  before_replace_ = [&] { std::filesystem::remove(listing_path_); };
  EXPECT_THROW(Replace(), FileError);
  EXPECT_FALSE(std::filesystem::exists(listing_path_));
  EXPECT_FALSE(std::filesystem::exists(work_path_));
}

// The replacement's steps against file calls that fail, stop or race.

const ReplacementNames kNames("DIR1");
constexpr char kYesterday[] = "yesterday's backup\r\n";
constexpr char kOld[] = "OLD.ZIP  1  01-01-94  old\r\n";
constexpr char kNew[] = "OLD.ZIP  1  02-02-93  new\r\n";

// Lets every stop through; one test makes a stop arrive at the rename.
class OpenGate : public CommitGate {
 public:
  void Close() override {
    if (stop_pending) throw SignalStop(SIGTERM);
  }
  void Open() override {}
  // A stop arrives at the n-th look before the rename (a piece of a copy).
  void ThrowIfStopped() override {
    if (++checks == stop_at_check) throw SignalStop(SIGTERM);
  }
  bool stop_pending = false;
  int checks = 0;
  int stop_at_check = 0;
};

// A file system with and without hard links, and with and without an
// exchange of two names in one step; the directory synced by the caller after
// the attempt (once for a group of listings).
struct Form {
  bool links;
  bool exchange;
};

const Form kEveryForm[] = {{true, true}, {false, true}, {true, false}, {false, false}};

std::string FormName(const Form& form) {
  return std::string(form.links ? "links" : "copies") +
         (form.exchange ? ", names exchanged" : ", renamed");
}

// The board before a replacement: the listing, yesterday's backup and the
// finished work file.
FakeFileCalls BoardToReplace(bool hard_links = true, bool exchange = true) {
  FakeFileCalls fake;
  fake.Write("DIR1", kOld);
  fake.Write("DIR1.BAK", kYesterday);
  fake.Write("DIR1.###", kNew);
  if (!hard_links) fake.RefuseHardLinks();
  if (!exchange) fake.RefuseExchange();
  return fake;
}

// A next run's finished work file: a new file, as its claim deletes what a
// run before it left under the name.
void WriteNewWorkFile(FakeFileCalls& run, const std::string& contents) {
  run.Unlink("DIR1.###");
  run.Write("DIR1.###", contents);
}

class TransactionTest : public testing::Test {
 protected:
  // An attempt and, after a replacement, the caller's sync of the directory.
  AttemptOutcome AttemptAndSync(FileOperations& files, FakeFileCalls& fake) {
    const AttemptOutcome outcome = ListingReplacement(files, kNames, fake.IdentityOf("DIR1"),
                                                      fake.IdentityOf("DIR1.###"), gate_)
                                       .Attempt();
    if (outcome == AttemptOutcome::Replaced) SyncListingDirectory(files, kNames.listing);
    return outcome;
  }

  TransactionTest() {
    fake_.Write("DIR1", kOld);
    fake_.Write("DIR1.BAK", kYesterday);
    fake_.Write("DIR1.###", kNew);
  }

  // An attempt on a board to replace whose next `call` fails with `error`:
  // its outcome, once the listing and its backup are found as they were.
  AttemptOutcome AttemptWithFailing(const char* call, int error, bool exchange = true) {
    FakeFileCalls fake = BoardToReplace(true, exchange);
    FileOperations files(fake);
    fake.FailNext(call, error);
    const AttemptOutcome outcome = ListingReplacement(files, kNames, fake.IdentityOf("DIR1"),
                                                      fake.IdentityOf("DIR1.###"), gate_)
                                       .Attempt();
    EXPECT_EQ(kOld, fake.Contents("DIR1"));
    EXPECT_EQ(kYesterday, fake.Contents("DIR1.BAK"));
    EXPECT_FALSE(fake.Exists("DIR1.BAK.###"));
    return outcome;
  }

  AttemptOutcome Attempt() {
    ListingReplacement replacement(files_, kNames, fake_.IdentityOf("DIR1"),
                                   fake_.IdentityOf("DIR1.###"), gate_);
    return replacement.Attempt();
  }

  // Every moment of a replacement: the listing whole, old or new; the
  // backup yesterday's, or the old listing once the new one is in place.
  void ExpectConsistent() const {
    const std::string listing = fake_.Contents("DIR1");
    const std::string backup = fake_.Contents("DIR1.BAK");
    ASSERT_TRUE(listing == kOld || listing == kNew) << listing;
    if (listing == kOld) {
      EXPECT_EQ(kYesterday, backup);
    } else {
      EXPECT_TRUE(backup == kYesterday || backup == kOld) << backup;
      // The old listing is kept somewhere.
      EXPECT_TRUE(backup == kOld || fake_.Contents("DIR1.BAK.###") == kOld);
    }
  }

  void ExpectAsItWas() const {
    EXPECT_EQ(kOld, fake_.Contents("DIR1"));
    EXPECT_EQ(kYesterday, fake_.Contents("DIR1.BAK"));
    EXPECT_FALSE(fake_.Exists("DIR1.BAK.###"));
  }

  void ExpectReplaced() const {
    EXPECT_EQ(kNew, fake_.Contents("DIR1"));
    EXPECT_EQ(kOld, fake_.Contents("DIR1.BAK"));
    EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK"}), fake_.Names());
  }

  FakeFileCalls fake_;
  FileOperations files_{fake_};
  OpenGate gate_;
};

TEST_F(TransactionTest, AFreeListingIsReplacedAndTheOldOneBecomesTheBackup) {
  EXPECT_EQ(AttemptOutcome::Replaced, Attempt());
  ExpectReplaced();
}

TEST_F(TransactionTest, WithoutHardLinksTheBackupIsACopy) {
  fake_.RefuseHardLinks();
  EXPECT_EQ(AttemptOutcome::Replaced, Attempt());
  ExpectReplaced();
}

// A run killed after any one of its file calls, and then the next run on
// what it left: the board never lacks a complete listing, and the next run
// ends with the backup holding the listing it replaced.
TEST_F(TransactionTest, AKillAfterAnyCallLeavesTheListingWholeAndTheBackupConsistent) {
  for (const Form& form : kEveryForm) {
    for (int call = 1;; ++call) {
      SCOPED_TRACE(testing::Message() << FormName(form) << ", call " << call);
      FakeFileCalls fake = BoardToReplace(form.links, form.exchange);
      FileOperations files(fake);
      fake.KillAfterCall(call);
      try {
        AttemptAndSync(files, fake);
      } catch (const FileError&) {
        // What the dead run does next has no effect.
      }
      fake_ = fake;
      ExpectConsistent();
      if (!fake.killed()) break;
      // The next run re-dates the listing it finds.
      FakeFileCalls next_run = fake.AnotherProcess();
      FileOperations next_files(next_run);
      const std::string found = next_run.Contents("DIR1");
      WriteNewWorkFile(next_run, found + "again\r\n");
      ASSERT_EQ(AttemptOutcome::Replaced,
                ListingReplacement(next_files, kNames, next_run.IdentityOf("DIR1"),
                                   next_run.IdentityOf("DIR1.###"), gate_)
                    .Attempt());
      EXPECT_EQ(found + "again\r\n", next_run.Contents("DIR1"));
      EXPECT_EQ(found, next_run.Contents("DIR1.BAK"));
      EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK"}), next_run.Names());
    }
  }
}

// Without hard links the backup is a copy. A run killed anywhere in its
// copy leaves a part that the next run deletes, never settles; and a next
// run stopped in its own copy leaves yesterday's backup whole too.
TEST_F(TransactionTest, ABackupCopyIsWholeOrAbsentAfterAKillAndAStop) {
  for (int call = 1;; ++call) {
    SCOPED_TRACE(testing::Message() << "killed after call " << call);
    FakeFileCalls fake = BoardToReplace(false);
    FileOperations files(fake);
    fake.KillAfterCall(call);
    try {
      AttemptAndSync(files, fake);
    } catch (const FileError&) {
    }
    fake_ = fake;
    ExpectConsistent();
    if (!fake.killed()) break;
    const std::string listing = fake.Contents("DIR1");
    for (int stop = 1; stop <= 2; ++stop) {
      SCOPED_TRACE(testing::Message() << "the next run stopped at its look " << stop);
      FakeFileCalls next_run = fake;
      FileOperations next_files(next_run);
      WriteNewWorkFile(next_run, listing + "again\r\n");
      OpenGate gate;
      gate.stop_at_check = stop;
      try {
        ListingReplacement(next_files, kNames, next_run.IdentityOf("DIR1"),
                           next_run.IdentityOf("DIR1.###"), gate)
            .Attempt();
      } catch (const SignalStop&) {
      }
      EXPECT_EQ(listing, next_run.Contents("DIR1"));
      const std::string next_backup = next_run.Contents("DIR1.BAK");
      EXPECT_TRUE(next_backup == kYesterday || next_backup == kOld) << next_backup;
      EXPECT_TRUE(listing == kOld || next_backup == kOld) << "the old listing is lost";
      EXPECT_FALSE(next_run.Exists("DIR1.BAK.###.part"));
    }
  }
}

TEST_F(TransactionTest, AnyFailingCallLeavesEverythingConsistent) {
  for (const Form& form : kEveryForm) {
    for (int error : {EIO, ENOSPC, EROFS, EACCES, EBUSY}) {
      for (int call = 1; call <= 16; ++call) {
        SCOPED_TRACE(testing::Message()
                     << FormName(form) << ", errno " << error << ", call " << call);
        FakeFileCalls fake = BoardToReplace(form.links, form.exchange);
        FileOperations files(fake);
        fake.FailCall(call, error);
        try {
          AttemptAndSync(files, fake);
        } catch (const FileError&) {
          // A failure after the listing was replaced is reported.
        }
        fake_ = fake;
        ExpectConsistent();
      }
    }
  }
}

TEST_F(TransactionTest, AHeldListingWaitsAndKeepsYesterdaysBackup) {
  fake_.Hold("DIR1");
  EXPECT_EQ(AttemptOutcome::Held, Attempt());
  ExpectAsItWas();
  fake_.Release("DIR1");
  EXPECT_EQ(AttemptOutcome::Replaced, Attempt());
  ExpectReplaced();
}

// A program that takes no lock appends to the listing before any call of
// the attempt: every change up to the last look before the rename is read
// again; the one call between that look and the rename is the window no
// check can close.
TEST_F(TransactionTest, AListingChangedBeforeOrDuringTheAttemptIsReadAgain) {
  const std::string appended = std::string(kOld) + "NEW.ZIP\r\n";
  int calls_seen = 0;
  for (int call = 1;; ++call) {
    SCOPED_TRACE(testing::Message() << "appended before call " << call);
    FakeFileCalls fake = BoardToReplace();
    FileOperations files(fake);
    const FileIdentity read = fake.IdentityOf("DIR1");
    const FileIdentity work = fake.IdentityOf("DIR1.###");
    fake.BeforeCall(call, [&] { fake.Write("DIR1", appended); });
    const AttemptOutcome outcome = ListingReplacement(files, kNames, read, work, gate_).Attempt();
    if (outcome == AttemptOutcome::Replaced) break;
    calls_seen = call;
    EXPECT_EQ(AttemptOutcome::Changed, outcome);
    EXPECT_EQ(appended, fake.Contents("DIR1"));
    EXPECT_EQ(kYesterday, fake.Contents("DIR1.BAK"));
    EXPECT_FALSE(fake.Exists("DIR1.BAK.###"));
  }
  EXPECT_GE(calls_seen, 6);
}

// An edit in place that keeps the size and sets the modification time back
// shows in the change time alone: during the pass, or once the new backup's
// link is made.
TEST_F(TransactionTest, AnEditInPlaceWithItsTimeSetBackIsReadAgain) {
  std::string edited = kOld;
  edited[0] = 'N';
  for (const char* before : {"", "StatusWithFlags"}) {
    SCOPED_TRACE(*before ? before : "during the pass");
    FakeFileCalls fake = BoardToReplace();
    FileOperations files(fake);
    const FileIdentity read = fake.IdentityOf("DIR1");
    const auto edit = [&] { fake.EditInPlace("DIR1", edited); };
    if (*before) {
      fake.BeforeNext(before, edit);
    } else {
      edit();
    }
    EXPECT_EQ(
        AttemptOutcome::Changed,
        ListingReplacement(files, kNames, read, fake.IdentityOf("DIR1.###"), gate_).Attempt());
    EXPECT_EQ(edited, fake.Contents("DIR1"));
    EXPECT_EQ(kYesterday, fake.Contents("DIR1.BAK"));
    EXPECT_FALSE(fake.Exists("DIR1.BAK.###"));
  }
}

TEST_F(TransactionTest, FailuresThatWaitingCannotCureEndTheAttemptsAtOnce) {
  struct Case {
    const char* what;
    int error;
    AttemptOutcome outcome;
  };
  const Case cases[] = {
      {"disk full", ENOSPC, AttemptOutcome::Failed}, {"quota", EDQUOT, AttemptOutcome::Failed},
      {"read-only", EROFS, AttemptOutcome::Failed},  {"denied", EACCES, AttemptOutcome::Failed},
      {"busy", EBUSY, AttemptOutcome::Held},         {"again", EAGAIN, AttemptOutcome::Held},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.outcome, AttemptWithFailing("Link", c.error));
  }
}

// The work file taking the listing's name: exchanged with it, or renamed
// over it where names cannot be exchanged. Only what waiting may cure is
// counted down.
TEST_F(TransactionTest, AFailedRenameOfTheWorkFileIsCountedDownOnlyWhereWaitingMayCureIt) {
  struct Case {
    const char* call;
    int error;
    AttemptOutcome outcome;
    bool exchange = true;
  };
  const Case cases[] = {
      {"Renameat2", ENOENT, AttemptOutcome::Failed},
      {"Renameat2", ENOTDIR, AttemptOutcome::Failed},
      {"Renameat2", EACCES, AttemptOutcome::Failed},
      {"Renameat2", EPERM, AttemptOutcome::Failed},
      {"Renameat2", EROFS, AttemptOutcome::Failed},
      {"Renameat2", ENOSPC, AttemptOutcome::Failed},
      {"Renameat2", EDQUOT, AttemptOutcome::Failed},
      {"Renameat2", EIO, AttemptOutcome::Failed},
      {"Renameat2", EMFILE, AttemptOutcome::Failed},
      {"Renameat2", EXDEV, AttemptOutcome::Failed},
      {"Renameat2", ENAMETOOLONG, AttemptOutcome::Failed},
      {"Renameat2", EISDIR, AttemptOutcome::Failed},
      {"Renameat2", EBUSY, AttemptOutcome::Held},
      {"Renameat2", EAGAIN, AttemptOutcome::Held},
      {"Renameat2", ETXTBSY, AttemptOutcome::Held},
      {"Renameat2", EEXIST, AttemptOutcome::Held},
      {"Rename", EIO, AttemptOutcome::Failed, false},
      {"Rename", EACCES, AttemptOutcome::Failed, false},
      {"Rename", EBUSY, AttemptOutcome::Held, false},
      {"Rename", EEXIST, AttemptOutcome::Held, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.call << " failing with " << std::strerror(c.error));
    EXPECT_EQ(c.outcome, AttemptWithFailing(c.call, c.error, c.exchange));
  }
}

TEST_F(TransactionTest, ABackupThatMayNotBeReplacedFailsBeforeAnythingChanges) {
  fake_.Protect("DIR1.BAK");
  EXPECT_EQ(AttemptOutcome::Failed, Attempt());
  ExpectAsItWas();
}

TEST_F(TransactionTest, AWorkFileThatIsNoLongerThisRunsIsNotRenamed) {
  const FileIdentity work = fake_.IdentityOf("DIR1.###");
  fake_.Write("DIR1.###", "another run's half-written listing");
  ListingReplacement replacement(files_, kNames, fake_.IdentityOf("DIR1"), work, gate_);
  EXPECT_EQ(AttemptOutcome::Failed, replacement.Attempt());
  ExpectAsItWas();
}

TEST_F(TransactionTest, AStopAtTheRenameLeavesTheListing) {
  gate_.stop_pending = true;
  EXPECT_THROW(Attempt(), SignalStop);
  ExpectAsItWas();
}

// The directory is synced once, after both renames, when the caller syncs
// it.
TEST_F(TransactionTest, TheDirectoryIsSyncedOnceTheListingAndItsBackupAreInPlace) {
  for (const Form& form : kEveryForm) {
    SCOPED_TRACE(FormName(form));
    FakeFileCalls fake = BoardToReplace(form.links, form.exchange);
    FileOperations files(fake);
    ASSERT_EQ(AttemptOutcome::Replaced, ListingReplacement(files, kNames, fake.IdentityOf("DIR1"),
                                                           fake.IdentityOf("DIR1.###"), gate_)
                                            .Attempt());
    EXPECT_EQ(0, fake.directory_syncs());
    SyncListingDirectory(files, kNames.listing);
    EXPECT_EQ(1, fake.directory_syncs());
    EXPECT_EQ(kNew, fake.ContentsAtDirectorySync("DIR1"));
    EXPECT_EQ(kOld, fake.ContentsAtDirectorySync("DIR1.BAK"));
    EXPECT_EQ("<missing>", fake.ContentsAtDirectorySync("DIR1.BAK.###"));
  }
}

TEST_F(TransactionTest, AFailingDirectorySyncByTheCallerIsReported) {
  ASSERT_EQ(AttemptOutcome::Replaced, ListingReplacement(files_, kNames, fake_.IdentityOf("DIR1"),
                                                         fake_.IdentityOf("DIR1.###"), gate_)
                                          .Attempt());
  fake_.FailCall(1, EIO);
  EXPECT_THROW(SyncListingDirectory(files_, kNames.listing), FileError);
  ExpectReplaced();
}

TEST_F(TransactionTest, ALeftoverThatCannotBeSettledEndsTheAttemptsAtOnce) {
  fake_.Write("DIR1.BAK.###", "the listing before an earlier replacement\r\n");
  fake_.Protect("DIR1.BAK");
  EXPECT_EQ(AttemptOutcome::Failed, Attempt());
  EXPECT_EQ(kOld, fake_.Contents("DIR1"));
  EXPECT_EQ(kYesterday, fake_.Contents("DIR1.BAK"));
  EXPECT_EQ("the listing before an earlier replacement\r\n", fake_.Contents("DIR1.BAK.###"));
}

TEST_F(TransactionTest, ALeftoverNewBackupIsSettledByWhatItHolds) {
  // The listing's second name from before a replacement that never came.
  files_.LinkFile("DIR1", "DIR1.BAK.###");
  EXPECT_EQ(AttemptOutcome::Replaced, Attempt());
  ExpectReplaced();
  // The previous listing of a replacement whose backup step was cut short.
  FakeFileCalls fake;
  FileOperations files(fake);
  fake.Write("DIR1", kNew);
  fake.Write("DIR1.BAK", kYesterday);
  fake.Write("DIR1.BAK.###", kOld);
  fake.Write("DIR1.###", "newest\r\n");
  EXPECT_EQ(AttemptOutcome::Replaced, ListingReplacement(files, kNames, fake.IdentityOf("DIR1"),
                                                         fake.IdentityOf("DIR1.###"), gate_)
                                          .Attempt());
  EXPECT_EQ("newest\r\n", fake.Contents("DIR1"));
  EXPECT_EQ(kNew, fake.Contents("DIR1.BAK"));
  EXPECT_FALSE(fake.Exists("DIR1.BAK.###"));
}

}  // namespace
}  // namespace dabrin
