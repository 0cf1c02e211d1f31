// The replacement as one transaction, tried on the real dabrin: two runs on
// one listing at once, kills at each link, rename, unlink and sync,
// attributes that must survive, signals in a pass without line ends, a
// listing behind a symbolic link, a listing that turns into a FIFO, and
// failures at the backup step.
// After each, the listing's name holds a complete listing and the backup's
// name yesterday's backup or the listing as it was when it was replaced.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dabrin_process.h"
#include "support/file_locks.h"
#include "support/pty_session.h"
#include "support/test_board.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kSplashPrompt[] = "<Press any key to continue>";
constexpr char kDaysQuestion[] = "Number of days to remain unchanged? ?";
constexpr char kRetryHeading[] = "Sharing Violation Attempting to Update";
constexpr char kSaved[] = "Date changes have been made and saved!";
constexpr char kAnotherRun[] = "Another run of Dabrin is updating DIR1";
constexpr char kRenameFailed[] = "Failed Attempt At Renaming DIR1";
const std::string kYesterdaysBackup = "YESTERDAY.ZIP  the backup of yesterday's run\r\n";
const std::string kStrace = "/usr/bin/strace";
const std::string kSetpriv = "/usr/bin/setpriv";
const std::vector<std::string> kAsNobody = {kSetpriv, "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool HasStrace() {
  return access(kStrace.c_str(), X_OK) == 0;
}

// strace running dabrin (and what starts it), with these filters and faults.
std::vector<std::string> Strace(const std::vector<std::string>& expressions) {
  std::vector<std::string> runner = {kStrace, "-f", "-qq", "-o", "/dev/null"};
  for (const std::string& expression : expressions) {
    runner.push_back("-e");
    runner.push_back(expression);
  }
  return runner;
}

PipedRunOptions PipedRunIn(const fs::path& directory, const fs::path& screens = "/dev/null") {
  PipedRunOptions options;
  options.directory = directory;
  options.screens = screens;
  return options;
}

// The run's end, or nothing if it still runs after `limit` (it is then
// killed when it goes).
std::optional<RunEnd> WaitAtMost(PipedDabrin& run, milliseconds limit) {
  const auto give_up = Clock::now() + limit;
  while (!run.Ended()) {
    if (Clock::now() > give_up) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return run.Wait();
}

bool WaitFor(const std::function<bool()>& ready, milliseconds limit) {
  const auto give_up = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::uintmax_t SizeOrZero(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// A file's bytes, or a note that it is missing.
std::string ReadOrMissing(const fs::path& path) {
  return fs::exists(path) ? ReadFileBytes(path)
                          : std::string("(") + path.filename().string() + " missing)";
}

// The end of a run's plain screens: its last screen.
std::string LastScreen(const std::string& screens) {
  constexpr std::size_t kScreen = 1200;
  return screens.size() > kScreen ? screens.substr(screens.size() - kScreen) : screens;
}

std::string Describe(const RunEnd& end) {
  if (end.exited) return "exit status " + std::to_string(end.exit_code);
  return "killed by signal " + std::to_string(end.signal);
}

// What a shell command printed; its status in `status`.
std::string CommandOutput(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return output;
  }
  std::array<char, 4096> buffer;
  std::size_t count = 0;
  while ((count = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    output.append(buffer.data(), count);
  status = pclose(pipe);
  return output;
}

// The listing's and the backup's names, checked after every fault: a
// complete listing, old or new, and a backup that is yesterday's or the
// listing as it was when it was replaced.
void ExpectConsistent(const TestBoard& board, const std::string& old_listing,
                      const std::string& new_listing) {
  ASSERT_TRUE(fs::is_regular_file(board.listing())) << "no listing; left: " << [&] {
    std::string names;
    for (const std::string& name : board.Names())
      names += name + " ";
    return names;
  }();
  const std::string listing = ReadFileBytes(board.listing());
  const bool old_kept = listing == old_listing;
  EXPECT_TRUE(old_kept || listing == new_listing)
      << "the listing is neither the old nor the new one: " << listing.size() << " bytes";
  ASSERT_TRUE(fs::exists(board.backup())) << "yesterday's backup is gone";
  const std::string backup = ReadFileBytes(board.backup());
  if (old_kept) {
    EXPECT_TRUE(backup == kYesterdaysBackup || backup == old_listing)
        << "the backup is neither yesterday's nor the old listing: " << backup.size() << " bytes";
  } else {
    // Stopped between the listing's rename and the backup's, the old listing
    // still stands under its second name, which the next run makes the
    // backup.
    const fs::path new_backup = board.path() / "DIR1.BAK.###";
    const bool kept_aside = backup == kYesterdaysBackup && fs::exists(new_backup) &&
                            ReadFileBytes(new_backup) == old_listing;
    EXPECT_TRUE(backup == old_listing || kept_aside)
        << "the listing was replaced without its backup";
  }
}

// Two runs on one listing at once.

enum class SecondStart { AfterDelay, DuringThePass, DuringTheReplacement, AfterTheRename };

struct OverlapCase {
  const char* name;
  SecondStart start;
  int delay_milliseconds;
  // The second run's pass is stretched too, and it is killed 300 ms after
  // its start, as a sysop would stop a run that he started by mistake.
  bool second_killed = false;
};

void PrintTo(const OverlapCase& overlap, std::ostream* out) {
  *out << overlap.name;
}

const OverlapCase kOverlapCases[] = {
    {"AtOnce", SecondStart::AfterDelay, 0},
    {"After50Milliseconds", SecondStart::AfterDelay, 50},
    {"DuringThePass", SecondStart::DuringThePass, 0},
    {"DuringTheReplacement", SecondStart::DuringTheReplacement, 0},
    {"AfterTheFirstRunsRename", SecondStart::AfterTheRename, 0},
    {"DuringThePassAndKilled", SecondStart::DuringThePass, 0, true},
};

// A listing of about 21 MB.
constexpr std::size_t kOverlapSampleCopies = 7600;

constexpr int kOverlapRounds = 3;

// The first run is stretched under strace: each read and write of its pass
// waits 2 ms, each sync, link and rename of its replacement 200 ms (the
// second run starts after its rename while it syncs the directory).
void OverlapOnce(const OverlapCase& overlap) {
  const std::string old_listing = RepeatedSample(kOverlapSampleCopies);
  const std::string new_listing = Repeated(RewrittenSample(), kOverlapSampleCopies);
  TestBoard board(old_listing);
  WriteFileBytes(board.backup(), kYesterdaysBackup);
  ScopedTempDir notes;
  const std::string replacement_calls = "fsync,fdatasync,link,linkat,rename,renameat,renameat2";
  PipedRunOptions first_options = PipedRunIn(board.path(), notes / "first");
  first_options.runner = Strace({"trace=read,write,pread64,pwrite64," + replacement_calls,
                                 "inject=read,write,pread64,pwrite64:delay_enter=2000",
                                 "inject=" + replacement_calls + ":delay_enter=200000"});
  PipedRunOptions second_options = PipedRunIn(board.path(), notes / "second");
  if (overlap.second_killed) {
    second_options.runner = Strace({"trace=read,write,pread64,pwrite64",
                                    "inject=read,write,pread64,pwrite64:delay_enter=2000"});
  }

  PipedDabrin first(first_options);
  switch (overlap.start) {
    case SecondStart::AfterDelay:
      std::this_thread::sleep_for(milliseconds(overlap.delay_milliseconds));
      break;
    case SecondStart::DuringThePass:
      ASSERT_TRUE(WaitFor([&] { return SizeOrZero(board.work_file()) > 0; }, seconds(20)));
      break;
    case SecondStart::DuringTheReplacement:
      ASSERT_TRUE(WaitFor([&] { return SizeOrZero(board.work_file()) == new_listing.size(); },
                          seconds(20)));
      break;
    case SecondStart::AfterTheRename:
      ASSERT_TRUE(
          WaitFor([&] { return SizeOrZero(board.listing()) == new_listing.size(); }, seconds(20)));
      break;
  }
  PipedDabrin second(second_options);
  if (overlap.second_killed) {
    std::this_thread::sleep_for(milliseconds(300));
    second.Kill(SIGKILL);
  }
  const std::optional<RunEnd> first_end = WaitAtMost(first, seconds(30));
  const std::optional<RunEnd> second_end = WaitAtMost(second, seconds(30));
  ASSERT_TRUE(first_end && second_end) << "a run did not end";
  const std::string first_screens = ReadFileBytes(notes / "first");
  const std::string second_screens = ReadFileBytes(notes / "second");

  ExpectConsistent(board, old_listing, new_listing);
  int replaced = 0;
  int turned_away = 0;
  for (const auto& [end, screens] :
       {std::pair{*first_end, first_screens}, std::pair{*second_end, second_screens}}) {
    if (end.exited && end.exit_code == 0 && Contains(screens, kSaved)) ++replaced;
    if (end.exited && end.exit_code == 1 && Contains(screens, kAnotherRun) &&
        !Contains(screens, kSaved)) {
      ++turned_away;
    }
  }
  const std::string runs = "first run: " + Describe(*first_end) + "\n" + LastScreen(first_screens) +
                           "\nsecond run: " + Describe(*second_end) + "\n" +
                           LastScreen(second_screens);
  EXPECT_EQ(1, replaced) << runs;
  EXPECT_EQ(1, turned_away) << runs;
  EXPECT_TRUE(ReadOrMissing(board.listing()) == new_listing) << "not replaced exactly once";
  EXPECT_TRUE(ReadOrMissing(board.backup()) == old_listing);
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
}

class TransactionOverlap : public testing::TestWithParam<OverlapCase> {};

TEST_P(TransactionOverlap, OneRunReplacesTheListingAndTheOtherTouchesNothing) {
  if (!HasStrace()) GTEST_SKIP() << "needs strace (Debian package strace)";
  for (int round = 1; round <= kOverlapRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    OverlapOnce(GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(SecondRunStarts, TransactionOverlap, testing::ValuesIn(kOverlapCases),
                         [](const testing::TestParamInfo<OverlapCase>& overlap) {
                           return std::string(overlap.param.name);
                         });

// A kill at each link and rename, as a user who does not own the listing.

bool ProtectedHardLinks() {
  const fs::path setting = "/proc/sys/fs/protected_hardlinks";
  return fs::exists(setting) && ReadFileBytes(setting) == "1\n";
}

// Root's listing and yesterday's backup in a directory that all may write:
// nobody may replace the listing but not give it a second name.
void MakeRootsSharedBoard(const TestBoard& board) {
  WriteFileBytes(board.backup(), kYesterdaysBackup);
  fs::permissions(board.path(), fs::perms::all);
  const fs::perms readable_by_all = fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read;
  fs::permissions(board.listing(), readable_by_all);
  fs::permissions(board.backup(), readable_by_all);
}

// SIGKILL as each call of these names begins, the first, the second... until
// a run makes fewer such calls and goes through.
const char* const kKilledCalls[] = {"link",   "linkat",   "rename", "renameat", "renameat2",
                                    "unlink", "unlinkat", "fsync",  "fdatasync"};

TEST(TransactionKill, AtEachLinkRenameUnlinkAndSyncAsANonOwnerLeavesACompleteListingAndBackup) {
  if (!CanActAsNobody()) GTEST_SKIP() << "needs root, and a dabrin binary that nobody may run";
  if (!ProtectedHardLinks()) GTEST_SKIP() << "hard links are not protected on this host";
  if (!HasStrace()) GTEST_SKIP() << "needs strace (Debian package strace)";
  int kills = 0;
  for (const char* call : kKilledCalls) {
    for (int n = 1; n <= 8; ++n) {
      SCOPED_TRACE(std::string("killed at ") + call + " number " + std::to_string(n));
      TestBoard board;
      MakeRootsSharedBoard(board);
      PipedRunOptions options = PipedRunIn(board.path());
      options.runner =
          Strace({std::string("trace=") + call,
                  std::string("inject=") + call + ":signal=SIGKILL:when=" + std::to_string(n)});
      options.runner.insert(options.runner.end(), kAsNobody.begin(), kAsNobody.end());
      const RunEnd end = RunPipedDabrin(options);
      ExpectConsistent(board, SampleListing(), RewrittenSample());
      if (end.exited && end.exit_code == 0) {
        EXPECT_TRUE(RewrittenSample() == ReadFileBytes(board.listing())) << "not replaced";
        break;  // fewer than n such calls: the run went through
      }
      EXPECT_EQ(SIGKILL, end.signal) << Describe(end);
      ++kills;
    }
  }
  std::cout << "kills injected at link, rename, unlink and sync calls: " << kills << "\n";
}

// Attributes of the listing.

TEST(TransactionAttributes, TheNewListingKeepsTheAclAndTheUserAttributes) {
  TestBoard board;
  fs::permissions(board.listing(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string in_board = "cd '" + board.path().string() + "' && ";
  int status = 0;
  CommandOutput(in_board + "setfacl -m user:nobody:rw- DIR1 2>&1", status);
  if (status != 0) GTEST_SKIP() << "setfacl (Debian package acl) cannot set an ACL here";
  CommandOutput(in_board + "setfattr -n user.conference -v 'Games 3' DIR1 2>&1", status);
  if (status != 0) GTEST_SKIP() << "setfattr (Debian package attr) cannot set user.* here";
  const std::string acl_command = in_board + "getfacl DIR1 2>&1";
  const std::string attributes_command = in_board + "getfattr -d -m '^user\\.' DIR1 2>&1";
  const std::string acl = CommandOutput(acl_command, status);
  const std::string attributes = CommandOutput(attributes_command, status);
  ASSERT_TRUE(Contains(acl, "user:nobody:rw-")) << acl;
  ASSERT_TRUE(Contains(attributes, "user.conference=\"Games 3\"")) << attributes;

  const RunEnd end = RunPipedDabrin(PipedRunIn(board.path()));
  ASSERT_TRUE(end.exited && end.exit_code == 0) << Describe(end);
  ASSERT_TRUE(RewrittenSample() == ReadFileBytes(board.listing())) << "not replaced";
  EXPECT_EQ(acl, CommandOutput(acl_command, status));
  EXPECT_EQ(attributes, CommandOutput(attributes_command, status));
}

// Signals inside one huge line.

TEST(TransactionSignals, SigtermOneSecondIntoAPassOverThreeGigabytesWithoutLineEndsIsAnswered) {
  TestBoard board("");
  fs::resize_file(board.listing(), std::uintmax_t{3} << 30);
  struct stat before;
  ASSERT_EQ(0, stat(board.listing().c_str(), &before));
  PipedDabrin run(PipedRunIn(board.path()));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(board.work_file()) || run.Ended(); }, seconds(10)));
  ASSERT_FALSE(run.Ended()) << "the run ended before its pass";
  std::this_thread::sleep_for(seconds(1));
  const auto sent = Clock::now();
  run.Kill(SIGTERM);
  // A run that does not answer is stopped after five seconds, before it
  // writes much of its three gigabytes.
  const std::optional<RunEnd> end = WaitAtMost(run, seconds(5));
  const auto answered = std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count();
  std::cout << "SIGTERM answered after " << answered << " ms\n";
  ASSERT_TRUE(end) << "still running five seconds after SIGTERM";
  EXPECT_LE(answered, 100);
  EXPECT_TRUE(end->exited && end->exit_code == 128 + SIGTERM) << Describe(*end);
  struct stat after;
  ASSERT_EQ(0, stat(board.listing().c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_size, after.st_size);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ((std::set<std::string>{"DIR1", "dabrin.cfg"}), board.Names());
}

// A listing behind a symbolic link, as two conferences share one file.

TEST(TransactionSymlink, TheLinksTargetIsReplacedAndBackedUpBesideItAndTheLinkStays) {
  TestBoard board(SampleListing(), "real/DIR1.LST");
  WriteFileBytes(board / "dabrin.cfg", "DIR1\r\n");
  fs::create_symlink("real/DIR1.LST", board / "DIR1");
  ScopedTempDir notes;
  const RunEnd end = RunPipedDabrin(PipedRunIn(board.path(), notes / "screens"));
  const std::string screens = ReadFileBytes(notes / "screens");
  EXPECT_TRUE(end.exited && end.exit_code == 0) << Describe(end) << "\n" << LastScreen(screens);
  EXPECT_TRUE(Contains(screens, std::string(" 6 ") + kSaved));
  ASSERT_TRUE(fs::is_symlink(board / "DIR1"));
  EXPECT_EQ(fs::path("real/DIR1.LST"), fs::read_symlink(board / "DIR1"));
  EXPECT_TRUE(RewrittenSample() == ReadOrMissing(board / "real/DIR1.LST")) << "not replaced";
  EXPECT_TRUE(SampleListing() == ReadOrMissing(board / "real/DIR1.LST.BAK")) << "no backup";
  EXPECT_EQ((std::set<std::string>{"DIR1", "dabrin.cfg", "real"}), board.Names());
  std::set<std::string> beside_target;
  for (const auto& entry : fs::directory_iterator(board / "real"))
    beside_target.insert(entry.path().filename().string());
  EXPECT_EQ((std::set<std::string>{"DIR1.LST", "DIR1.LST.BAK"}), beside_target);
}

// Giving up, and a listing named like the leftovers of a stopped run.

void PassSplashAndAnswer(PtySession& session, const std::string& answer) {
  ASSERT_TRUE(session.WaitForText(kSplashPrompt));
  session.SendKeys("x");
  ASSERT_TRUE(session.WaitForText(kDaysQuestion));
  session.SendKeys(answer + "\r");
}

PtyOptions DabrinIn(const fs::path& directory) {
  PtyOptions options;
  options.argv = {kDabrin};
  options.working_directory = directory;
  return options;
}

TEST(TransactionBackup, GivingUpWhileTheListingIsHeldKeepsYesterdaysBackup) {
  for (const LockKind kind : {LockKind::Flock, LockKind::PosixWriteLock}) {
    SCOPED_TRACE(kind == LockKind::Flock ? "flock" : "POSIX write lock");
    TestBoard board;
    WriteFileBytes(board.backup(), kYesterdaysBackup);
    HeldLock lock(board.listing(), kind);
    PtySession session(DabrinIn(board.path()));
    PassSplashAndAnswer(session, "14");
    ASSERT_TRUE(session.WaitForText(kRetryHeading));
    ASSERT_TRUE(session.WaitUntil([&] { return session.CharAt(22, 43) == U'8'; }, "count 8"));
    session.SendKeys("q");
    ASSERT_TRUE(session.WaitForExitCode(1));
    EXPECT_TRUE(session.WaitForText(kRenameFailed));
    EXPECT_TRUE(SampleListing() == ReadOrMissing(board.listing())) << "the listing changed";
    EXPECT_EQ(kYesterdaysBackup, ReadOrMissing(board.backup()));
    EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
  }
}

TEST(TransactionFiles, AListingNamedLikeAnAtSignLeftoverIsNotSwept) {
  TestBoard board(SampleListing(), "DIR1.@@@");
  WriteFileBytes(board / "OLD.@@@", "x");
  ScopedTempDir notes;
  const RunEnd end = RunPipedDabrin(PipedRunIn(board.path(), notes / "screens"));
  const std::string screens = ReadFileBytes(notes / "screens");
  EXPECT_TRUE(end.exited && end.exit_code == 0) << Describe(end) << "\n" << LastScreen(screens);
  EXPECT_TRUE(RewrittenSample() == ReadOrMissing(board / "DIR1.@@@")) << "not replaced";
  EXPECT_TRUE(SampleListing() == ReadOrMissing(board / "DIR1.@@@.BAK")) << "no backup";
  EXPECT_EQ((std::set<std::string>{"DIR1.@@@", "DIR1.@@@.BAK", "dabrin.cfg"}), board.Names());
}

TEST(TransactionFiles, AFifoSwappedInWhileTheDaysQuestionWaitsIsAFatalStopThatSigtermEnds) {
  TestBoard board;
  PtySession session(DabrinIn(board.path()));
  ASSERT_TRUE(session.WaitForText(kSplashPrompt));
  session.SendKeys("x");
  ASSERT_TRUE(session.WaitForText(kDaysQuestion));
  fs::rename(board.listing(), board / "DIR1.MOVED");
  ASSERT_EQ(0, mkfifo(board.listing().c_str(), 0644));
  session.SendKeys("14\r");
  EXPECT_TRUE(session.WaitForText("Path/File access error while opening DIR1", seconds(3)));
  // The fatal stop waits for a key; SIGTERM ends the wait at once, with the
  // fatal stop's status or the signal's.
  session.SendSignal(SIGTERM);
  const PtyExit end = session.WaitForExit(seconds(1));
  EXPECT_TRUE(end.exited && (end.exit_code == 1 || end.exit_code == 128 + SIGTERM))
      << end.Describe();
  EXPECT_TRUE(fs::is_fifo(board.listing()));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "DIR1.MOVED"));
  EXPECT_FALSE(fs::exists(board.backup()));
  // A fatal stop leaves the work file as far as it was written: here empty.
  EXPECT_EQ("", ReadFileBytes(board.work_file()));
}

// Failures at the backup step that waiting cannot cure.

struct IncurableCase {
  const char* what;
  const char* error;  // as strace names it
};

const IncurableCase kIncurableCases[] = {
    {"no space left", "ENOSPC"},
    {"the quota used up", "EDQUOT"},
    {"a read-only file system", "EROFS"},
    {"permission denied", "EACCES"},
};

TEST(TransactionBackup, AnIncurableFailureEndsAtOnceWithTheRenameFailedScreen) {
  if (!HasStrace()) GTEST_SKIP() << "needs strace (Debian package strace)";
  for (const IncurableCase& failure : kIncurableCases) {
    SCOPED_TRACE(failure.what);
    TestBoard board;
    WriteFileBytes(board.backup(), kYesterdaysBackup);
    ScopedTempDir notes;
    PipedRunOptions options = PipedRunIn(board.path(), notes / "screens");
    options.runner = Strace({"trace=link,linkat",
                             std::string("inject=link,linkat:error=") + failure.error + ":when=1"});
    PipedDabrin run(options);
    // A countdown round is nine seconds: a run that ends within three has
    // not counted down.
    const std::optional<RunEnd> end = WaitAtMost(run, seconds(3));
    const std::string screens = ReadFileBytes(notes / "screens");
    EXPECT_TRUE(end && end->exited && end->exit_code == 1)
        << (end ? Describe(*end) : "still running after three seconds") << "\n"
        << LastScreen(screens);
    EXPECT_TRUE(Contains(screens, kRenameFailed));
    EXPECT_FALSE(Contains(screens, kRetryHeading));
    EXPECT_TRUE(SampleListing() == ReadOrMissing(board.listing())) << "the listing changed";
    EXPECT_EQ(kYesterdaysBackup, ReadOrMissing(board.backup()));
    EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
  }
}

// The listing while the pass runs: another program's change, the work file's
// permissions.

constexpr std::size_t kSlowPassCopies = 1000;  // about 2.7 MB
constexpr long kSlowPassMicroseconds = 20'000;

TEST(TransactionFiles, ALineAppendedDuringThePassIsReadAgainAndKept) {
  const std::string upload = "NEWUP.ZIP        1234 12-20-24 Just uploaded by a caller\r\n";
  const std::string old_listing = RepeatedSample(kSlowPassCopies);
  const std::string changed = old_listing + upload;
  // The same listing, changed before the run: what the run must come to.
  TestBoard reference(changed);
  ASSERT_TRUE(RunPipedDabrin(PipedRunIn(reference.path())).exit_code == 0);
  const std::string expected = ReadFileBytes(reference.listing());
  ASSERT_TRUE(Contains(expected, "NEWUP.ZIP"));

  TestBoard board(old_listing);
  ScopedTempDir notes;
  PipedRunOptions options = PipedRunIn(board.path(), notes / "screens");
  options.slow_call_microseconds = kSlowPassMicroseconds;
  PipedDabrin run(options);
  ASSERT_TRUE(
      WaitFor([&] { return SizeOrZero(board.work_file()) > 0 || run.Ended(); }, seconds(20)));
  ASSERT_FALSE(run.Ended()) << "the pass ended before the change";
  {
    std::FILE* listing = std::fopen(board.listing().c_str(), "ab");
    ASSERT_NE(nullptr, listing);
    std::fwrite(upload.data(), 1, upload.size(), listing);
    std::fclose(listing);
  }
  const std::optional<RunEnd> end = WaitAtMost(run, seconds(30));
  ASSERT_TRUE(end);
  const std::string screens = ReadFileBytes(notes / "screens");
  EXPECT_TRUE(end->exited && end->exit_code == 0) << Describe(*end) << "\n" << LastScreen(screens);
  EXPECT_FALSE(Contains(screens, kRenameFailed));
  EXPECT_TRUE(ReadOrMissing(board.listing()) == expected) << "the upload is not in the listing";
  EXPECT_TRUE(ReadOrMissing(board.backup()) == changed) << "the backup is not the changed listing";
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
}

TEST(TransactionFiles, TheWorkFileIsPrivateWhileThePassWritesIt) {
  TestBoard board(RepeatedSample(kSlowPassCopies));
  fs::permissions(board.listing(), fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::others_read);
  PipedRunOptions options = PipedRunIn(board.path());
  options.slow_call_microseconds = kSlowPassMicroseconds;
  PipedDabrin run(options);
  ASSERT_TRUE(
      WaitFor([&] { return SizeOrZero(board.work_file()) > 0 || run.Ended(); }, seconds(20)));
  struct stat work_file;
  ASSERT_EQ(0, stat(board.work_file().c_str(), &work_file));
  EXPECT_EQ(0600u, work_file.st_mode & 07777) << std::oct << (work_file.st_mode & 07777);
  const std::optional<RunEnd> end = WaitAtMost(run, seconds(30));
  ASSERT_TRUE(end && end->exited && end->exit_code == 0);
  struct stat listing;
  ASSERT_EQ(0, stat(board.listing().c_str(), &listing));
  EXPECT_EQ(0644u, listing.st_mode & 07777) << std::oct << (listing.st_mode & 07777);
}

}  // namespace
}  // namespace dabrin
