// The dabrin program as a sysop runs it: the real binary in a pseudo-terminal,
// its screen read back through libvterm, in a scratch copy of the sample board.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/dabrin_dialogue.h"
#include "support/file_call_library.h"
#include "support/file_locks.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"
#include "support/small_disk.h"
#include "support/test_board.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// PC colours as the screens use them.
constexpr int kYellowOnBlack = 14;
constexpr int kLightRedOnBlack = 12;

// A long wait: the countdown tests wait through one or two nine-second rounds
// while other tests run beside them.
constexpr milliseconds kCountdownTimeout = seconds(60);

bool RowContains(const PtySession& session, int row, const std::string& text) {
  return session.RowText(row).find(text) != std::string::npos;
}

void ExpectFinalScreen(PtySession& session, const std::string& changes) {
  ASSERT_TRUE(session.WaitForText(kSaved, kCountdownTimeout));
  EXPECT_TRUE(session.WaitForExitCode(0));
  EXPECT_EQ("                               Dabrin Version 1.0", session.RowText(1));
  EXPECT_EQ(kLightRedOnBlack, session.PcAttributeAt(1, 32));
  const std::string report = changes + " " + kSaved;
  EXPECT_EQ(std::string(40 - report.size() / 2, ' ') + report, session.RowText(3));
  EXPECT_EQ((PtyPosition{24, 1}), session.Cursor());
}

// A key during the countdown gives up at once: a test that only needs the
// status panel to stand still ends so, without waiting for the next attempt.
void GiveUpTheCountdown(PtySession& session) {
  session.SendKeys("q");
  ASSERT_TRUE(session.WaitForExitCode(1));
  EXPECT_TRUE(RowContains(session, 13, kRenameFailed));
}

// The countdown digits in the order they appear, until `done` holds; a new
// round of the countdown starts again at 9. `shown` is told of each new one.
std::vector<int> WatchCountdown(
    PtySession& session, const std::function<bool()>& done,
    const std::function<void(int)>& shown_now = [](int) {}) {
  std::vector<int> shown;
  const auto give_up = std::chrono::steady_clock::now() + kCountdownTimeout;
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    session.ReadAvailable();
    const char32_t digit = session.CharAt(22, 43);
    if (RowContains(session, 19, kRetryHeading) && digit >= U'1' && digit <= U'9') {
      const int count = static_cast<int>(digit - U'0');
      if (shown.empty() || shown.back() != count) {
        shown.push_back(count);
        shown_now(count);
      }
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return shown;
}

TEST(DabrinRun, RewritesTheListingFromSplashToFinalScreen) {
  TestBoard board;
  PtySession session(DabrinIn(board.path()));
  ASSERT_TRUE(session.WaitForText(kSplashPrompt));
  EXPECT_TRUE(RowContains(session, 10, "Set File Dates to Last Revision Date."));
  EXPECT_TRUE(RowContains(session, 11, "Version 1.0"));
  EXPECT_FALSE(session.WaitForText("Today is", milliseconds(300)));
  session.SendKeys("x");
  ASSERT_TRUE(session.WaitForText(kDaysQuestion));
  EXPECT_TRUE(RowContains(session, 8, "Version 1.0"));
  EXPECT_EQ(U'\u2550', session.CharAt(9, 1));
  EXPECT_EQ(U'\u2550', session.CharAt(9, 80));
  EXPECT_TRUE(RowContains(session, 11, "Today is "));
  EXPECT_TRUE(RowContains(session, 17, "<Enter> alone will exit."));
  // The question stands at the start of row 19, its own question mark and
  // the input marker's, and the cursor waits after them.
  EXPECT_EQ(std::string(kDaysQuestion) + " ", session.TextAt(19, 1, 38));
  EXPECT_EQ(kYellowOnBlack, session.PcAttributeAt(19, 1));
  EXPECT_EQ((PtyPosition{19, 39}), session.Cursor());
  session.SendKeys("14");
  ASSERT_TRUE(session.WaitForRow(19, std::string(kDaysQuestion) + " 14"));
  session.SendKeys("\r");
  ExpectFinalScreen(session, " 6");
  ExpectReplaced(board);
}

TEST(DabrinRun, TheStatusPanelShowsTheCountersWhileTheListingIsHeld) {
  TestBoard board;
  HeldLock lock(board / "DIR1");
  PtySession session(DabrinIn(board.path()));
  AnswerDaysQuestion(session, "14");
  ASSERT_TRUE(session.WaitForText(kRetryHeading));
  EXPECT_EQ("PCBoard DIR is  : DIR1", session.RowText(11));
  EXPECT_TRUE(RowContains(session, 12, "Search Date is  : "));
  EXPECT_EQ("Processing line : 43", session.RowText(13));
  EXPECT_EQ("ZIP Files Found : 8", session.RowText(14));
  EXPECT_EQ("Date Changes    : 6", session.RowText(15));
  EXPECT_EQ(kYellowOnBlack, session.PcAttributeAt(13, 19));
  EXPECT_TRUE(RowContains(session, 20, "DIR1"));
  EXPECT_TRUE(RowContains(session, 23, "<Any Key to Abort>"));
  GiveUpTheCountdown(session);
  ExpectListingUntouched(board);
}

// libfaketime is preloaded, so a sanitized build must not insist on coming
// first in the list of libraries.
PtyOptions DabrinOnChristmas2024(const fs::path& directory) {
  PtyOptions options = DabrinIn(directory, {"faketime", "2024-12-25 12:00:00", kDabrin});
  AddEnvironment(options, {AsanOptionsForPreload()});
  return options;
}

TEST(DabrinRun, TheDateIsTheSystemsLocalDate) {
  TestBoard board;
  HeldLock lock(board / "DIR1");
  PtySession session(DabrinOnChristmas2024(board.path()));
  ToTheDaysQuestion(session);
  EXPECT_EQ("Today is 12-25-2024", session.TextAt(11, 31, 19));
  EXPECT_TRUE(RowContains(session, 13, "Any files newer than 12-11-2024 will be"));
  session.SendKeys("14\r");
  ASSERT_TRUE(session.WaitForText(kRetryHeading));
  EXPECT_EQ("Search Date is  : 12-11-2024", session.RowText(12));
  GiveUpTheCountdown(session);
  ExpectListingUntouched(board);
}

struct RedoCase {
  const char* answer;
  bool overflow;
};

TEST(DabrinRun, AnswersThatAreNoNumberOrOutOfRangeAreAskedAgain) {
  const RedoCase cases[] = {
      {"abc", false}, {"14 days", false}, {"14,7", false}, {"40000", true}, {"-32769", true},
  };
  for (const RedoCase& c : cases) {
    SCOPED_TRACE(c.answer);
    TestBoard board;
    PtySession session(DabrinIn(board.path()));
    AnswerDaysQuestion(session, c.answer);
    const int redo_row = c.overflow ? 22 : 21;
    ASSERT_TRUE(session.WaitForRow(redo_row + 1, kDaysQuestion));
    EXPECT_EQ(std::string(kDaysQuestion) + " " + c.answer, session.RowText(19));
    EXPECT_EQ("", session.RowText(20));
    if (c.overflow) {
      EXPECT_EQ("Overflow", session.RowText(21));
    }
    EXPECT_EQ("Redo from start", session.RowText(redo_row));
    EXPECT_EQ((PtyPosition{redo_row + 1, 39}), session.Cursor());
    session.SendKeys("\r");
    EXPECT_TRUE(session.WaitForExitCode(0));
    ExpectListingUntouched(board);
  }
}

// The board software holds the listing, as while a caller downloads it, and
// lets it go once the countdown is down to 5.
TEST(DabrinRun, ALockedListingIsReplacedOnceTheLockIsGone) {
  TestBoard board;
  HeldLock lock(board / "DIR1");
  PtySession session(DabrinIn(board.path()));
  AnswerDaysQuestion(session, "14");
  const std::vector<int> shown = WatchCountdown(
      session, [&] { return RowContains(session, 3, "Date changes have been"); },
      [&](int count) {
        if (count <= 5) lock.Release();
      });
  // One round of the countdown; the next attempt finds the listing free.
  EXPECT_EQ((std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1}), shown);
  ExpectFinalScreen(session, " 6");
  ExpectReplaced(board);
}

TEST(DabrinRun, AKeyDuringTheCountdownGivesUp) {
  TestBoard board;
  HeldLock lock(board / "DIR1");
  PtySession session(DabrinIn(board.path()));
  AnswerDaysQuestion(session, "14");
  ASSERT_TRUE(session.WaitUntil([&] { return session.CharAt(22, 43) == U'7'; }, "count 7",
                                kCountdownTimeout));
  EXPECT_TRUE(RowContains(session, 22, "Will Retry in 7 seconds"));
  session.SendKeys("q");
  ASSERT_TRUE(session.WaitForExitCode(1));
  EXPECT_TRUE(RowContains(session, 13, kRenameFailed));
  EXPECT_EQ(kLightRedOnBlack, session.PcAttributeAt(1, 1));
  ExpectListingUntouched(board);
  EXPECT_FALSE(fs::exists(board / "DIR1.###"));
}

// A backup file that even root cannot delete: immutable where the file
// system allows it, else a directory of the backup's name.
class UndeletableBackup {
 public:
  explicit UndeletableBackup(const fs::path& path) : path_(path) {
    WriteFileBytes(path_, "an old backup\r\n");
    const std::string command = "chattr +i '" + path_.string() + "' 2>/dev/null";
    immutable_ = std::system(command.c_str()) == 0;
    if (!immutable_) {
      fs::remove(path_);
      fs::create_directory(path_);
      WriteFileBytes(path_ / "keep", "x");
    }
  }
  ~UndeletableBackup() {
    if (!immutable_) return;
    const std::string command = "chattr -i '" + path_.string() + "'";
    EXPECT_EQ(0, std::system(command.c_str()));
  }

 private:
  fs::path path_;
  bool immutable_ = false;
};

TEST(DabrinRun, ABackupThatCannotBeReplacedEndsAtOnceWithTheListingUntouched) {
  TestBoard board;
  UndeletableBackup backup(board / "DIR1.BAK");
  PtySession session(DabrinIn(board.path()));
  AnswerDaysQuestion(session, "14");
  ASSERT_TRUE(session.WaitForExitCode(1));
  EXPECT_TRUE(RowContains(session, 13, kRenameFailed));
  EXPECT_EQ(std::string::npos, session.Output().find(kRetryHeading));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "DIR1"));
  EXPECT_TRUE(fs::exists(board / "DIR1.BAK"));
  EXPECT_FALSE(fs::exists(board / "DIR1.###"));
  EXPECT_FALSE(fs::exists(board / "DIR1.BAK.###"));
}

TEST(DabrinRun, AListingThatMayNotBeLinkedIsBackedUpAsACopy) {
  // With protected hard links, a user may not give a second name to a
  // listing he neither owns nor may write: the backup is then a copy, and the
  // listing is still replaced in one rename.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run Dabrin as nobody on root's listing";
  if (ReadFileBytes("/proc/sys/fs/protected_hardlinks") != "1\n") {
    GTEST_SKIP() << "hard links are not protected on this host";
  }
  TestBoard board;
  fs::permissions(board.path(), fs::perms::all);
  fs::permissions(board / "DIR1", fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
  PtySession session(DabrinIn(
      board.path(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kDabrin}));
  AnswerDaysQuestion(session, "14");
  ExpectFinalScreen(session, " 6");
  ExpectReplaced(board);
}

TEST(DabrinRun, AFullDiskIsAFatalStopThatLeavesTheListing) {
  ScopedTempDir scratch;
  SmallDisk disk(scratch / "disk", 96 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";
  const fs::path board = scratch / "disk";
  WriteFileBytes(board / "dabrin.cfg", "DIR1\r\n");
  std::string listing;
  while (listing.size() < 60 * 1024)
    listing += SampleListing();
  WriteFileBytes(board / "DIR1", listing);
  PtySession session(DabrinIn(board));
  AnswerDaysQuestion(session, "14");
  ASSERT_TRUE(session.WaitForText(kFatalPrompt));
  // The counters show how far the pass came, and the message stands below
  // the status panel, not over it.
  EXPECT_EQ("Disk full while writing DIR1.###", session.RowText(17));
  EXPECT_EQ(kFatalPrompt, session.RowText(19));
  EXPECT_EQ("Date Changes    :", session.RowText(15).substr(0, 17));
  for (int row = 13; row <= 15; ++row) {
    const std::string counter = session.RowText(row).substr(18);
    EXPECT_FALSE(counter.empty()) << session.ScreenDump();
    EXPECT_EQ(std::string::npos, counter.find_first_not_of("0123456789")) << counter;
  }
  EXPECT_FALSE(session.WaitForExit(milliseconds(300)).exited);
  session.SendKeys("x");
  ASSERT_TRUE(session.WaitForExitCode(1));
  EXPECT_EQ(listing, ReadFileBytes(board / "DIR1"));
  EXPECT_FALSE(fs::exists(board / "DIR1.BAK"));
}

TEST(DabrinRun, CtrlCAtTheDaysQuestionIsAFatalStop) {
  TestBoard board;
  PtySession session(DabrinIn(board.path()));
  ToTheDaysQuestion(session);
  session.SendKeys("12\x03");
  ASSERT_TRUE(session.WaitForText(kFatalPrompt));
  EXPECT_EQ("*Break* at the days question", session.RowText(20));
  EXPECT_EQ("", session.RowText(21));
  EXPECT_EQ(kFatalPrompt, session.RowText(22));
  EXPECT_FALSE(session.WaitForExit(milliseconds(300)).exited);
  session.SendKeys("x");
  ASSERT_TRUE(session.WaitForExitCode(1));
  ExpectListingUntouched(board);
  EXPECT_EQ((std::set<std::string>{"DIR1", "dabrin.cfg"}), board.Names());
}

TEST(DabrinRun, SigtermDuringTheCountdownLeavesTheListingAndRemovesTheWorkFile) {
  TestBoard board;
  HeldLock lock(board / "DIR1");
  PtySession session(DabrinIn(board.path()));
  AnswerDaysQuestion(session, "14");
  ASSERT_TRUE(session.WaitForText(kRetryHeading));
  session.SendSignal(SIGTERM);
  ASSERT_TRUE(session.WaitForExitCode(128 + SIGTERM));
  ExpectListingUntouched(board);
  EXPECT_EQ((std::set<std::string>{"DIR1", "dabrin.cfg"}), board.Names());
}

TEST(DabrinRun, PipedKeysAndRedirectedOutputGiveTheSameListingAndBackup) {
  TestBoard board;
  const std::string script = "printf 'x14\\r' | '" + kDabrin + "' > screens.txt";
  PtySession session(DabrinIn(board.path(), {"/bin/sh", "-c", script}));
  ASSERT_TRUE(session.WaitForExitCode(0));
  ExpectReplaced(board);
  const std::string screens = ReadFileBytes(board / "screens.txt");
  EXPECT_EQ(std::string::npos, screens.find('\x1b'));
  EXPECT_TRUE(Contains(screens, kSampleSaved));
}

TEST(DabrinRun, PipedKeysThatEndEarlyAreAFatalStopWithoutAWait) {
  TestBoard board;
  const std::string script = "printf 'x1' | '" + kDabrin + "' > screens.txt";
  PtySession session(DabrinIn(board.path(), {"/bin/sh", "-c", script}));
  ASSERT_TRUE(session.WaitForExitCode(1));
  const std::string screens = ReadFileBytes(board / "screens.txt");
  EXPECT_NE(std::string::npos, screens.find("Input past end of file at the days question"));
  ExpectListingUntouched(board);
}

}  // namespace
}  // namespace dabrin
