// Faults a board meets, tried on the real dabrin: a full disk, signals, locks
// held by other programs, a backup that cannot be deleted, files that are not
// what their names promise, and listing paths that are anything but plain.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dabrin_process.h"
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

// A countdown round is nine seconds; tests run side by side.
constexpr milliseconds kCountdownTimeout = seconds(60);

// A piped run whose screens are kept in a file of their own.
struct PipedResult {
  RunEnd end;
  std::string screens;
};

PipedResult RunPipedKeepingScreens(PipedRunOptions options) {
  ScopedTempDir notes;
  options.screens = notes / "screens.txt";
  const RunEnd end = RunPipedDabrin(options);
  return {end, ReadFileBytes(notes / "screens.txt")};
}

PipedRunOptions PipedRunIn(const fs::path& directory) {
  PipedRunOptions options;
  options.directory = directory;
  return options;
}

// A full disk while the work file is written.

struct FullDiskCase {
  const char* what;
  std::size_t sample_copies;  // the listing
  double room;                // free room, as a part of the new listing's size
};

// The pass writes through a buffer of 256 KiB: the larger listings fill it
// several times before the disk is full.
const FullDiskCase kFullDiskCases[] = {
    {"no room at all", 40, 0.0},
    {"room for a little", 40, 0.05},
    {"room for half the work file", 40, 0.5},
    {"room for all but the end", 40, 0.9},
    {"a listing of several buffers, half the room", 400, 0.5},
    {"a listing of several buffers, all but the end", 400, 0.95},
};

TEST(FullDisk, StopsWithDiskFullAndLeavesListingAndBackupAsTheyWere) {
  const std::string old_backup = "the backup of an earlier run\r\n";
  for (const FullDiskCase& fault : kFullDiskCases) {
    SCOPED_TRACE(fault.what);
    const std::string listing = RepeatedSample(fault.sample_copies);
    const std::size_t new_size = RewrittenSample().size() * fault.sample_copies;
    ScopedTempDir scratch;
    SmallDisk disk(scratch / "disk", 2 * listing.size() + 256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";
    const fs::path board = scratch / "disk";
    WriteFileBytes(board / "dabrin.cfg", "DIR1\r\n");
    WriteFileBytes(board / "DIR1", listing);
    WriteFileBytes(board / "DIR1.BAK", old_backup);
    disk.LeaveRoom(static_cast<std::size_t>(fault.room * static_cast<double>(new_size)));

    const PipedResult run = RunPipedKeepingScreens(PipedRunIn(board));
    EXPECT_TRUE(run.end.exited && run.end.exit_code == 1);
    EXPECT_TRUE(Contains(run.screens, "Disk full while writing DIR1.###")) << run.screens;
    EXPECT_TRUE(Contains(run.screens, kFatalPrompt));
    EXPECT_FALSE(Contains(run.screens, kSaved));
    EXPECT_EQ(listing, ReadFileBytes(board / "DIR1"));
    EXPECT_EQ(old_backup, ReadFileBytes(board / "DIR1.BAK"));
  }
}

// File calls that fail, made to fail one at a time.

enum class Left { OldListing, NewListingWithBackup };

struct FailingCall {
  const char* what;
  const char* call;  // name:errno:n
  int exit_code;
  const char* message;
  Left left;
};

// The listing is read and the work file written in some ten buffers each;
// the first read is dabrin.cfg's, the first fsync the work file's, the
// second the directory's after the rename.
const FailingCall kFailingCalls[] = {
    {"the listing cannot be read in mid-pass", "read:5:3", 1, "Device I/O error while reading DIR1",
     Left::OldListing},
    {"the disk fills in mid-pass, without a tmpfs", "write:28:2", 1,
     "Disk full while writing DIR1.###", Left::OldListing},
    {"the quota is used up in mid-pass", "write:122:3", 1, "Disk full while writing DIR1.###",
     Left::OldListing},
    {"the work file cannot be made durable", "fsync:5:1", 1,
     "Device I/O error while syncing DIR1.###", Left::OldListing},
    {"the disk fills as the work file is synced", "fsync:28:1", 1,
     "Disk full while syncing DIR1.###", Left::OldListing},
    {"the work file cannot take the listing's name", "renameat2:5:1", 1, kRenameFailed,
     Left::OldListing},
    {"the file system has no hard links", "link:1:1", 0,
     "6000 Date changes have been made and saved!", Left::NewListingWithBackup},
    {"the directory cannot be synced after the rename", "fsync:5:2", 1,
     "Device I/O error while syncing the directory", Left::NewListingWithBackup},
};

TEST(FailingCalls, EachIsReportedAndLeavesACompleteListing) {
  const std::string listing = RepeatedSample(1000);
  const std::string rewritten = Repeated(RewrittenSample(), 1000);
  for (const FailingCall& fault : kFailingCalls) {
    SCOPED_TRACE(fault.what);
    TestBoard board(listing);
    PipedRunOptions options = PipedRunIn(board.path());
    options.file_calls.failing_call = fault.call;
    const PipedResult run = RunPipedKeepingScreens(options);
    EXPECT_TRUE(run.end.exited && run.end.exit_code == fault.exit_code) << run.screens;
    EXPECT_TRUE(Contains(run.screens, fault.message)) << run.screens;
    if (fault.left == Left::OldListing) {
      EXPECT_EQ(listing, ReadFileBytes(board.listing()));
      EXPECT_FALSE(fs::exists(board.backup()));
    } else {
      EXPECT_EQ(rewritten, ReadFileBytes(board.listing()));
      EXPECT_EQ(listing, ReadFileBytes(board.backup()));
      EXPECT_FALSE(fs::exists(board.work_file()));
    }
  }
}

// A listing of about 16 MB, whose work file is written on a thread of its
// own from the first byte on, in writes of 1 MiB.
constexpr std::size_t kThreadedWritesCopies = 6000;
constexpr int kWriteOnTheWritersThread = 3;

// The work file of a listing of more than 4 MiB is written on a thread of
// its own: a write that fails there is reported as any other, and the
// listing stays.
TEST(FailingCalls, AFailedWriteOnTheWorkFilesThreadIsReported) {
  const std::string listing = RepeatedSample(kThreadedWritesCopies);
  TestBoard board(listing);
  PipedRunOptions options = PipedRunIn(board.path());
  options.file_calls.failing_call = "write:28:" + std::to_string(kWriteOnTheWritersThread);
  const PipedResult run = RunPipedKeepingScreens(options);
  EXPECT_TRUE(run.end.exited && run.end.exit_code == 1);
  EXPECT_TRUE(Contains(run.screens, "Disk full while writing DIR1.###")) << run.screens;
  EXPECT_EQ(listing, ReadFileBytes(board.listing()));
  EXPECT_FALSE(fs::exists(board.backup()));
}

// A work file of more than 16 MB is synced along the way on a thread of its
// own: a failure there is reported as one of the final sync would be.
TEST(FailingCalls, AFailedSyncAlongTheWayIsReported) {
  const std::string listing = RepeatedSample(40000);
  ASSERT_GT(listing.size(), 20u << 20);
  TestBoard board(listing);
  PipedRunOptions options = PipedRunIn(board.path());
  options.file_calls.failing_call = "fdatasync:5:1";
  const PipedResult run = RunPipedKeepingScreens(options);
  EXPECT_TRUE(run.end.exited && run.end.exit_code == 1);
  EXPECT_TRUE(Contains(run.screens, "Device I/O error while syncing DIR1.###"));
  EXPECT_EQ(listing, ReadFileBytes(board.listing()));
  EXPECT_FALSE(fs::exists(board.backup()));
}

// Signals: the terminal comes back as it was, the listing stays.

// dabrin in a pseudo-terminal under a shell that notes the terminal's settings
// before and after the run, and the run's exit status. The environment
// entries are dabrin's alone.
class TerminalRun {
 public:
  explicit TerminalRun(const TestBoard& board, const std::vector<std::string>& environment = {})
      : session_(Options(board, environment)) {}

  PtySession& session() { return session_; }

  // dabrin is the shell's only child while it shows its screens.
  pid_t DabrinPid() const { return ChildOf(session_.Pid()); }

  std::string Note(const std::string& name) const { return ReadFileBytes(notes_ / name); }

 private:
  PtyOptions Options(const TestBoard& board, const std::vector<std::string>& environment) const {
    const std::string notes = notes_.path().string();
    std::string dabrin = "env";
    for (const std::string& entry : environment)
      dabrin += " '" + entry + "'";
    dabrin += " '" + kDabrin + "'";
    PtyOptions options;
    options.working_directory = board.path();
    options.argv = {"/bin/sh", "-c",
                    "stty -a > '" + notes + "/before'; " + dabrin + "; echo $? > '" + notes +
                        "/status'; stty -a > '" + notes + "/after'"};
    return options;
  }

  ScopedTempDir notes_;
  PtySession session_;
};

// The shell notes the settings and the status after dabrin has ended.
void ExpectTerminalRestored(TerminalRun& run, int signal_number) {
  ASSERT_TRUE(run.session().WaitForExitCode(0, kCountdownTimeout));
  EXPECT_EQ(std::to_string(128 + signal_number) + "\n", run.Note("status"));
  EXPECT_EQ(run.Note("before"), run.Note("after")) << "the terminal's settings are back";
  EXPECT_TRUE(run.session().CursorVisible());
  EXPECT_FALSE(run.session().AltScreenActive());
}

const int kStopSignals[] = {SIGTERM, SIGHUP};

TEST(Signals, DuringTheCountdownRestoreTheTerminalAndLeaveTheListing) {
  for (const int signal_number : kStopSignals) {
    SCOPED_TRACE(strsignal(signal_number));
    TestBoard board(SampleListing());
    HeldLock lock(board.listing());
    TerminalRun run(board);
    AnswerDaysQuestion(run.session(), "14");
    ASSERT_TRUE(run.session().WaitForText(kRetryHeading));
    ASSERT_EQ(0, kill(run.DabrinPid(), signal_number));
    ExpectTerminalRestored(run, signal_number);
    EXPECT_EQ(SampleListing(), ReadFileBytes(board.listing()));
    EXPECT_EQ((std::set<std::string>{"DIR1", "dabrin.cfg"}), board.Names());
  }
}

void StopDuringThePass(const std::string& listing, int write, int signal_number) {
  TestBoard board(listing);
  CallPause pause(PauseBefore("write", ".###", write));
  FileCallSettings calls;
  calls.pause = pause.Setting();
  TerminalRun run(board, FileCallEnvironment(calls));
  AnswerDaysQuestion(run.session(), "14");
  ASSERT_TRUE(pause.WaitUntilReached([&] { return run.session().Ended(); }));
  ASSERT_EQ(0, kill(run.DabrinPid(), signal_number));
  pause.Open();
  ExpectTerminalRestored(run, signal_number);
  EXPECT_EQ(listing, ReadFileBytes(board.listing()));
  EXPECT_EQ((std::set<std::string>{"DIR1", "dabrin.cfg"}), board.Names());
}

// The signal comes while the run stands before its second write of the work
// file, in mid-pass; or, in a larger listing, while the work file's thread
// stands before one of its writes and the pass goes on until its buffers are
// full.
TEST(Signals, DuringThePassRestoreTheTerminalAndLeaveTheListing) {
  const struct {
    std::size_t copies;
    int write;
  } passes[] = {{1000, 2}, {kThreadedWritesCopies, kWriteOnTheWritersThread}};
  for (const auto& pass : passes) {
    for (const int signal_number : kStopSignals) {
      SCOPED_TRACE(testing::Message()
                   << strsignal(signal_number) << " before write " << pass.write);
      StopDuringThePass(RepeatedSample(pass.copies), pass.write, signal_number);
    }
  }
}

// Locks held by other programs, then released.

struct LockCase {
  const char* name;
  LockKind kind;
};

void PrintTo(const LockCase& lock_case, std::ostream* out) {
  *out << lock_case.name;
}

const LockCase kLockCases[] = {
    {"SharedFlock", LockKind::SharedFlock},
    {"OpenFileDescriptionReadLock", LockKind::RecordLock},
    {"PosixWriteLockOnARecord", LockKind::PosixWriteLock},
};

// The real dabrin sees each kind of lock another program holds. What follows
// the release (the next attempt replaces the listing) is the same for every
// kind, and is tried in process and once end to end with an flock lock; here a
// key gives the countdown up at once.
class Locks : public testing::TestWithParam<LockCase> {};

TEST_P(Locks, AListingHeldByAnotherProgramIsLeftAloneWhileHeld) {
  TestBoard board(SampleListing());
  HeldLock lock(board.listing(), GetParam().kind);
  PtySession session(DabrinIn(board.path()));
  AnswerDaysQuestion(session, "14");
  ASSERT_TRUE(session.WaitForText(kRetryHeading));
  session.SendKeys("q");
  ASSERT_TRUE(session.WaitForExitCode(1));
  EXPECT_TRUE(session.WaitForText(kRenameFailed));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board.listing()));
  EXPECT_EQ((std::set<std::string>{"DIR1", "dabrin.cfg"}), board.Names());
}

INSTANTIATE_TEST_SUITE_P(EveryKind, Locks, testing::ValuesIn(kLockCases),
                         [](const testing::TestParamInfo<LockCase>& lock_case) {
                           return std::string(lock_case.param.name);
                         });

// A backup that cannot be deleted.

TEST(Backup, OneThatAnotherUserOwnsInASharedDirectoryEndsTheAttemptsAtOnce) {
  if (!CanActAsNobody()) GTEST_SKIP() << "needs root, and a dabrin binary that nobody may run";
  // A board directory of root's, open to all with the sticky bit, as /tmp:
  // nobody may replace its own listing there, but not delete root's backup.
  TestBoard board(SampleListing());
  board.GiveToNobody();
  ASSERT_EQ(0, chown(board.path().c_str(), 0, 0));
  fs::permissions(board.path(), fs::perms::all | fs::perms::sticky_bit);
  const std::string backup = "root's backup\r\n";
  WriteFileBytes(board.backup(), backup);
  PtySession session(DabrinIn(
      board.path(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kDabrin}));
  AnswerDaysQuestion(session, "14");
  // Waiting cannot cure it: no countdown.
  ASSERT_TRUE(session.WaitForExitCode(1));
  EXPECT_TRUE(session.WaitForText(kRenameFailed));
  EXPECT_EQ(std::string::npos, session.Output().find(kRetryHeading));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board.listing()));
  EXPECT_EQ(backup, ReadFileBytes(board.backup()));
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
}

// Files that are not what their names promise.

TEST(Files, AListingPathThatNamesADirectoryIsAMissingListing) {
  TestBoard board(SampleListing());
  WriteFileBytes(board / "dabrin.cfg", "AREA3\r\n");
  fs::create_directory(board / "AREA3");
  const PipedResult run = RunPipedKeepingScreens(PipedRunIn(board.path()));
  EXPECT_TRUE(run.end.exited && run.end.exit_code == 1);
  EXPECT_TRUE(Contains(run.screens, "Unable to Locate AREA3 - File Not Found!")) << run.screens;
  EXPECT_EQ((std::set<std::string>{"AREA3", "DIR1", "dabrin.cfg"}), board.Names());
  EXPECT_TRUE(fs::is_empty(board / "AREA3"));
}

TEST(Files, ADabrinCfgThatIsADirectoryIsAMissingConfiguration) {
  TestBoard board(SampleListing());
  fs::remove(board / "dabrin.cfg");
  fs::create_directory(board / "dabrin.cfg");
  const PipedResult run = RunPipedKeepingScreens(PipedRunIn(board.path()));
  EXPECT_TRUE(run.end.exited && run.end.exit_code == 1);
  EXPECT_TRUE(Contains(run.screens, "Unable to Locate dabrin.cfg - File Not Found!"))
      << run.screens;
  EXPECT_EQ(SampleListing(), ReadFileBytes(board.listing()));
  EXPECT_EQ((std::set<std::string>{"DIR1", "dabrin.cfg"}), board.Names());
}

struct UnreadableCase {
  const char* what;
  const char* file;
  const char* message;
};

const UnreadableCase kUnreadableCases[] = {
    {"an unreadable dabrin.cfg", "dabrin.cfg", "Permission denied while opening dabrin.cfg"},
    {"an unreadable listing", "DIR1", "Permission denied while opening DIR1"},
};

TEST(Files, AnUnreadableFileIsAFatalStopThatChangesNothing) {
  if (!CanActAsNobody()) GTEST_SKIP() << "needs root, and a dabrin binary that nobody may run";
  for (const UnreadableCase& fault : kUnreadableCases) {
    SCOPED_TRACE(fault.what);
    TestBoard board(SampleListing());
    board.GiveToNobody();
    fs::permissions(board / fault.file, fs::perms::none);
    PipedRunOptions options = PipedRunIn(board.path());
    options.as_nobody = true;
    const PipedResult run = RunPipedKeepingScreens(options);
    EXPECT_TRUE(run.end.exited && run.end.exit_code == 1);
    EXPECT_TRUE(Contains(run.screens, fault.message)) << run.screens;
    EXPECT_TRUE(Contains(run.screens, kFatalPrompt));
    fs::permissions(board / fault.file, fs::perms::owner_read);
    EXPECT_EQ(SampleListing(), ReadFileBytes(board.listing()));
    EXPECT_FALSE(fs::exists(board.backup()));
  }
}

// Listing paths that are anything but plain.

struct PathCase {
  const char* what;
  std::string path;
};

const std::vector<PathCase>& PathCases() {
  static const std::vector<PathCase> cases = {
      {"blanks, one at the end", "Board Files/DIR 1 "},
      {"code page 437 bytes", "Fichiers \x82t\x82/R\x82pertoire \x81\xa0\xdb"},
      {"UTF-8 letters", "\xc3\x81rea/\xd0\xa1\xd0\xbf\xd0\xb8\xd1\x81\xd0\xbe\xd0\xba"},
      {"200 characters", std::string(100, 'd') + "/" + std::string(99, 'f')},
  };
  return cases;
}

TEST(ListingPaths, BlanksBytesAboveAsciiAndLengthAreUsedAsTheyStand) {
  for (const PathCase& odd : PathCases()) {
    SCOPED_TRACE(odd.what);
    TestBoard board(SampleListing(), odd.path);
    const PipedResult run = RunPipedKeepingScreens(PipedRunIn(board.path()));
    EXPECT_TRUE(run.end.exited && run.end.exit_code == 0) << run.screens;
    EXPECT_TRUE(Contains(run.screens, kSampleSaved)) << run.screens;
    EXPECT_EQ(RewrittenSample(), ReadFileBytes(board.listing()));
    EXPECT_EQ(SampleListing(), ReadFileBytes(board.backup()));
    EXPECT_FALSE(fs::exists(board.work_file()));
  }
}

}  // namespace
}  // namespace dabrin
