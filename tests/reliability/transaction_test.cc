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
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dabrin_process.h"
#include "shared_board.h"
#include "support/dabrin_dialogue.h"
#include "support/file_call_library.h"
#include "support/file_locks.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"
#include "support/test_board.h"
#include "support/waiting.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;

const std::string kYesterdaysBackup = "YESTERDAY.ZIP  the backup of yesterday's run\r\n";
const std::string kStrace = "/usr/bin/strace";
const std::string kSetpriv = "/usr/bin/setpriv";
const std::vector<std::string> kAsNobody = {kSetpriv, "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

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

// Two runs on one listing at once. The first stops at a known point of its
// work; meanwhile the second runs to its end, or to a countdown in which it
// waits for the first; then the first goes on.

// How two runs on one listing may end: one replaces the listing and the
// other is turned away, having touched nothing; or one ran after the other,
// each replacing the listing in turn; or the first replaced it and the
// second was killed on its way.
enum class Overlap { OneReplacedOneTurnedAway, OneAfterTheOther, SecondKilled };

const char* NameOf(Overlap overlap) {
  switch (overlap) {
    case Overlap::OneReplacedOneTurnedAway:
      return "one replaced, one turned away";
    case Overlap::OneAfterTheOther:
      return "one after the other";
    case Overlap::SecondKilled:
      return "the first replaced, the second killed";
  }
  return "";
}

// The endings a case allows: both of the first two when the runs start
// together and either may claim the work file first.
enum class Allowed { TurnedAway, InTurn, TurnedAwayOrInTurn, SecondKilled };

bool Allows(Allowed allowed, Overlap overlap) {
  switch (allowed) {
    case Allowed::TurnedAway:
      return overlap == Overlap::OneReplacedOneTurnedAway;
    case Allowed::InTurn:
      return overlap == Overlap::OneAfterTheOther;
    case Allowed::TurnedAwayOrInTurn:
      return overlap != Overlap::SecondKilled;
    case Allowed::SecondKilled:
      return overlap == Overlap::SecondKilled;
  }
  return false;
}

struct OverlapCase {
  const char* name;
  // Where the first run stands when the second starts; none: both start at
  // once.
  std::optional<PausePoint> first_stops;
  Allowed allowed;
  // Where the second run stands when it is killed, as a sysop stops a run
  // he started by mistake.
  std::optional<PausePoint> second_killed = std::nullopt;
  int rounds = 1;
  // The file system cannot exchange two names (both runs see it so).
  bool exchange_refused = false;
};

void PrintTo(const OverlapCase& overlap, std::ostream* out) {
  *out << overlap.name;
}

const OverlapCase kOverlapCases[] = {
    {"AtOnce", std::nullopt, Allowed::TurnedAwayOrInTurn, std::nullopt, 5},
    // The first has made the lock file of the listing's file but not locked
    // it: the second locks it, and once the second is done and the file gone,
    // the first makes it anew.
    {"BeforeTheFirstLocksTheListingsFile", PauseBefore("flock", ".lock"), Allowed::InTurn},
    // The first holds the lock of the listing's file before it makes its
    // work file.
    {"BeforeTheFirstLocksItsWorkFile", PauseBefore("flock", ".###"), Allowed::TurnedAway},
    {"OnceTheFirstHasLockedItsWorkFile", PauseAfter("flock", ".###"), Allowed::TurnedAway},
    {"DuringThePass", PauseBefore("write", ".###", 2), Allowed::TurnedAway},
    {"BeforeTheFirstLinksTheNewBackup", PauseBefore("link", ".BAK.###"), Allowed::TurnedAway},
    {"BeforeTheFirstSwapsItsWorkFileWithTheListing", PauseBefore("renameat2", "DIR1"),
     Allowed::TurnedAway},
    // The work file has become the listing, and the previous listing, which
    // the first still holds, has the work file's name.
    {"RightAfterTheFirstSwappedThem", PauseAfter("renameat2", "DIR1"), Allowed::TurnedAway},
    {"AfterTheFirstRunsRename", PauseBefore("rename", ".BAK"), Allowed::TurnedAway},
    // Where the file system cannot exchange names, the work file is renamed
    // over the listing and its name claimed again by a new file.
    {"BeforeTheFirstRenamesOverTheListing", PauseBefore("rename", "DIR1"), Allowed::TurnedAway,
     std::nullopt, 1, true},
    // The work file has become the listing and its name is not yet claimed
    // again: the second claims it and passes the new listing, whose lock
    // the first still holds; it counts down until the first is done, then
    // replaces the listing again.
    {"BetweenTheFirstRunsRenameAndItsNewClaim", PauseAfter("rename", "DIR1"), Allowed::InTurn,
     std::nullopt, 1, true},
    // Killed as it is about to test the lock of the first run's listing file.
    {"DuringThePassAndKilled", PauseBefore("write", ".###", 2), Allowed::SecondKilled,
     PauseBefore("flock", ".lock")},
};

// A listing of about 2.7 MB: its pass writes the work file in some ten
// buffers.
constexpr std::size_t kOverlapSampleCopies = 1000;

struct SeenRun {
  RunEnd end;
  std::string screens;
};

bool Replaced(const SeenRun& run) {
  return run.end.exited && run.end.exit_code == 0 && Contains(run.screens, kSaved);
}

bool TurnedAway(const SeenRun& run) {
  return run.end.exited && run.end.exit_code == 1 && Contains(run.screens, kAnotherRun) &&
         !Contains(run.screens, kSaved);
}

std::optional<Overlap> OverlapOf(const SeenRun& first, const SeenRun& second) {
  if (Replaced(first) && Replaced(second)) return Overlap::OneAfterTheOther;
  if ((Replaced(first) && TurnedAway(second)) || (TurnedAway(first) && Replaced(second))) {
    return Overlap::OneReplacedOneTurnedAway;
  }
  if (Replaced(first) && !second.end.exited && second.end.signal == SIGKILL) {
    return Overlap::SecondKilled;
  }
  return std::nullopt;
}

std::string Describe(const SeenRun& run) {
  return Describe(run.end) + "\n" + LastScreen(run.screens);
}

// Starts the second run while the first stands at its pause point, if it
// has one, and lets the first go on once the second has ended or waits for
// it in a countdown.
void OverlapOnce(const OverlapCase& overlap, std::map<Overlap, int>& tally) {
  const std::string old_listing = RepeatedSample(kOverlapSampleCopies);
  const std::string new_listing = Repeated(RewrittenSample(), kOverlapSampleCopies);
  TestBoard board(old_listing);
  WriteFileBytes(board.backup(), kYesterdaysBackup);
  ScopedTempDir notes;
  std::optional<CallPause> first_pause;
  std::optional<CallPause> second_pause;
  PipedRunOptions first_options = PipedRunIn(board.path(), notes / "first");
  first_options.file_calls.exchange_refused = overlap.exchange_refused;
  if (overlap.first_stops) {
    first_pause.emplace(*overlap.first_stops);
    first_options.file_calls.pause = first_pause->Setting();
  }
  PipedRunOptions second_options = PipedRunIn(board.path(), notes / "second");
  second_options.file_calls.exchange_refused = overlap.exchange_refused;
  if (overlap.second_killed) {
    second_pause.emplace(*overlap.second_killed);
    second_options.file_calls.pause = second_pause->Setting();
  }

  PipedDabrin first(first_options);
  if (first_pause) {
    ASSERT_TRUE(first_pause->WaitUntilReached([&] { return first.Ended(); }));
  }
  PipedDabrin second(second_options);
  if (second_pause) {
    ASSERT_TRUE(second_pause->WaitUntilReached([&] { return second.Ended(); }));
    second.Kill(SIGKILL);
  }
  if (first_pause) {
    EXPECT_TRUE(WaitFor([&] {
      return second.Ended() || Contains(ReadFileBytes(notes / "second"), kRetryHeading);
    })) << "the second run neither ended nor counted down";
    first_pause->Open();
  }
  const std::optional<RunEnd> first_end = first.WaitAtMost(kHangGuard);
  const std::optional<RunEnd> second_end = second.WaitAtMost(kHangGuard);
  ASSERT_TRUE(first_end && second_end) << "a run did not end";
  const SeenRun first_run{*first_end, ReadFileBytes(notes / "first")};
  const SeenRun second_run{*second_end, ReadFileBytes(notes / "second")};

  const std::optional<Overlap> seen = OverlapOf(first_run, second_run);
  const std::string runs =
      "first run: " + Describe(first_run) + "\nsecond run: " + Describe(second_run);
  ASSERT_TRUE(seen) << runs;
  ++tally[*seen];
  EXPECT_TRUE(Allows(overlap.allowed, *seen)) << NameOf(*seen) << "\n" << runs;
  // A run after the replacement finds the listing re-dated and leaves it, so
  // the backup is always the listing as it was before.
  EXPECT_TRUE(ReadOrMissing(board.listing()) == new_listing) << "not the new listing";
  EXPECT_TRUE(ReadOrMissing(board.backup()) == old_listing) << "not the listing it replaced";
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
}

class TransactionOverlap : public testing::TestWithParam<OverlapCase> {};

TEST_P(TransactionOverlap, OneReplacesAndOneIsTurnedAwayOrTheyTakeTurns) {
  std::map<Overlap, int> tally;
  for (int round = 1; round <= GetParam().rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    OverlapOnce(GetParam(), tally);
  }
  std::cout << GetParam().name << ":";
  for (const auto& [overlap, rounds] : tally)
    std::cout << " " << NameOf(overlap) << " " << rounds << " time(s);";
  std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(SecondRunStarts, TransactionOverlap, testing::ValuesIn(kOverlapCases),
                         [](const testing::TestParamInfo<OverlapCase>& overlap) {
                           return std::string(overlap.param.name);
                         });

// A kill at each link and rename, as a user who does not own the listing.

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
      MakeRootsSharedBoard(board, kYesterdaysBackup);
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

// The run stands at its tenth read of the listing when SIGTERM comes, then
// goes on: it must stop at its next look for a signal, inside the line. Had
// it none there, it would read on, and the fortieth read of a file fails
// with EIO, a fatal stop that tells the two apart.
TEST(TransactionSignals, SigtermInAPassOverThreeGigabytesWithoutLineEndsIsAnsweredInTheLine) {
  TestBoard board("");
  fs::resize_file(board.listing(), std::uintmax_t{3} << 30);
  struct stat before;
  ASSERT_EQ(0, stat(board.listing().c_str(), &before));
  CallPause pause(PauseBefore("read", "DIR1", 10));
  PipedRunOptions options = PipedRunIn(board.path());
  options.file_calls.pause = pause.Setting();
  options.file_calls.failing_call = "read:" + std::to_string(EIO) + ":40";
  PipedDabrin run(options);
  ASSERT_TRUE(pause.WaitUntilReached([&] { return run.Ended(); }));
  run.Kill(SIGTERM);
  pause.Open();
  const std::optional<RunEnd> end = run.WaitAtMost(kHangGuard);
  ASSERT_TRUE(end) << "still running after SIGTERM";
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

TEST(TransactionBackup, GivingUpWhileTheListingIsHeldKeepsYesterdaysBackup) {
  for (const LockKind kind : {LockKind::Flock, LockKind::PosixWriteLock}) {
    SCOPED_TRACE(kind == LockKind::Flock ? "flock" : "POSIX write lock");
    TestBoard board;
    WriteFileBytes(board.backup(), kYesterdaysBackup);
    HeldLock lock(board.listing(), kind);
    PtySession session(DabrinIn(board.path()));
    AnswerDaysQuestion(session, "14");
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
  ToTheDaysQuestion(session);
  fs::rename(board.listing(), board / "DIR1.MOVED");
  ASSERT_EQ(0, mkfifo(board.listing().c_str(), 0644));
  session.SendKeys("14\r");
  EXPECT_TRUE(session.WaitForText("Path/File access error while opening DIR1"));
  // The fatal stop waits for a key; SIGTERM ends the wait, with the fatal
  // stop's status or the signal's.
  session.SendSignal(SIGTERM);
  const PtyExit end = session.WaitForExit();
  EXPECT_TRUE(end.exited && (end.exit_code == 1 || end.exit_code == 128 + SIGTERM))
      << end.Describe();
  EXPECT_TRUE(fs::is_fifo(board.listing()));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "DIR1.MOVED"));
  EXPECT_FALSE(fs::exists(board.backup()));
  // A fatal stop leaves the work file as far as it was written: here empty.
  EXPECT_EQ("", ReadFileBytes(board.work_file()));
}

// Failures of the replacement's calls: one that may pass (the system says
// the file is busy, or another run's file is in the way) is counted down,
// any other ends the attempts at once. Either way the listing and
// yesterday's backup stay as they were.

struct FailedCallCase {
  const char* call;
  const char* error_name;
  int error;
  bool counted_down;
  // The file system cannot exchange two names: the work file is renamed.
  bool exchange_refused = false;
};

const FailedCallCase kFailedCallCases[] = {
    // The backup's second name.
    {"link", "ENOSPC", ENOSPC, false},
    {"link", "EDQUOT", EDQUOT, false},
    {"link", "EROFS", EROFS, false},
    {"link", "EACCES", EACCES, false},
    {"link", "EBUSY", EBUSY, true},
    // The work file and the listing exchanging their names.
    {"renameat2", "ENOENT", ENOENT, false},
    {"renameat2", "ENOTDIR", ENOTDIR, false},
    {"renameat2", "EACCES", EACCES, false},
    {"renameat2", "EPERM", EPERM, false},
    {"renameat2", "EROFS", EROFS, false},
    {"renameat2", "ENOSPC", ENOSPC, false},
    {"renameat2", "EDQUOT", EDQUOT, false},
    {"renameat2", "EIO", EIO, false},
    {"renameat2", "EMFILE", EMFILE, false},
    {"renameat2", "EXDEV", EXDEV, false},
    {"renameat2", "ENAMETOOLONG", ENAMETOOLONG, false},
    {"renameat2", "EISDIR", EISDIR, false},
    {"renameat2", "EBUSY", EBUSY, true},
    {"renameat2", "EAGAIN", EAGAIN, true},
    {"renameat2", "ETXTBSY", ETXTBSY, true},
    {"renameat2", "EEXIST", EEXIST, true},
    // The rename over the listing where names cannot be exchanged.
    {"rename", "EIO", EIO, false, true},
    {"rename", "EACCES", EACCES, false, true},
    {"rename", "EBUSY", EBUSY, true, true},
    {"rename", "EEXIST", EEXIST, true, true},
};

TEST(TransactionFailures, OneThatMayPassIsCountedDownAndAnyOtherEndsAtOnce) {
  for (const FailedCallCase& failure : kFailedCallCases) {
    SCOPED_TRACE(std::string(failure.call) + " failing with " + failure.error_name +
                 (failure.exchange_refused ? ", no exchange of names" : ""));
    TestBoard board;
    WriteFileBytes(board.backup(), kYesterdaysBackup);
    FileCallSettings calls;
    calls.failing_call = std::string(failure.call) + ":" + std::to_string(failure.error) + ":1";
    calls.exchange_refused = failure.exchange_refused;
    PtyOptions options = DabrinIn(board.path());
    AddEnvironment(options, FileCallEnvironment(calls));
    PtySession session(options);
    AnswerDaysQuestion(session, "14");
    ASSERT_TRUE(session.WaitUntil(
        [&] { return session.Shows(kRetryHeading) || session.Shows(kRenameFailed); },
        "the countdown or the rename-failed screen"));
    EXPECT_EQ(failure.counted_down, Contains(session.Output(), kRetryHeading))
        << session.ScreenDump();
    // A key during the countdown gives up.
    if (failure.counted_down) session.SendKeys("q");
    ASSERT_TRUE(session.WaitForExitCode(1));
    EXPECT_TRUE(session.WaitForText(kRenameFailed)) << session.ScreenDump();
    EXPECT_TRUE(SampleListing() == ReadOrMissing(board.listing())) << "the listing changed";
    EXPECT_EQ(kYesterdaysBackup, ReadOrMissing(board.backup()));
    EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
  }
}

// The listing while the pass runs: another program's change, the work file's
// permissions. The run stands before its second write of the work file, in
// mid-pass, while the test looks or acts.

constexpr std::size_t kPassCopies = 1000;  // about 2.7 MB, some ten buffers

TEST(TransactionFiles, ALineAppendedDuringThePassIsReadAgainAndKept) {
  const std::string upload = "NEWUP.ZIP        1234 12-20-24 Just uploaded by a caller\r\n";
  const std::string old_listing = RepeatedSample(kPassCopies);
  const std::string changed = old_listing + upload;
  // The same listing, changed before the run: what the run must come to.
  TestBoard reference(changed);
  ASSERT_TRUE(RunPipedDabrin(PipedRunIn(reference.path())).exit_code == 0);
  const std::string expected = ReadFileBytes(reference.listing());
  ASSERT_TRUE(Contains(expected, "NEWUP.ZIP"));

  TestBoard board(old_listing);
  ScopedTempDir notes;
  CallPause pause(PauseBefore("write", ".###", 2));
  PipedRunOptions options = PipedRunIn(board.path(), notes / "screens");
  options.file_calls.pause = pause.Setting();
  PipedDabrin run(options);
  ASSERT_TRUE(pause.WaitUntilReached([&] { return run.Ended(); }));
  {
    std::FILE* listing = std::fopen(board.listing().c_str(), "ab");
    ASSERT_NE(nullptr, listing);
    std::fwrite(upload.data(), 1, upload.size(), listing);
    std::fclose(listing);
  }
  pause.Open();
  const std::optional<RunEnd> end = run.WaitAtMost(kHangGuard);
  ASSERT_TRUE(end);
  const std::string screens = ReadFileBytes(notes / "screens");
  EXPECT_TRUE(end->exited && end->exit_code == 0) << Describe(*end) << "\n" << LastScreen(screens);
  EXPECT_FALSE(Contains(screens, kRenameFailed));
  EXPECT_TRUE(ReadOrMissing(board.listing()) == expected) << "the upload is not in the listing";
  EXPECT_TRUE(ReadOrMissing(board.backup()) == changed) << "the backup is not the changed listing";
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
}

TEST(TransactionFiles, TheWorkFileIsPrivateWhileThePassWritesIt) {
  TestBoard board(RepeatedSample(kPassCopies));
  fs::permissions(board.listing(), fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::others_read);
  CallPause pause(PauseBefore("write", ".###", 2));
  PipedRunOptions options = PipedRunIn(board.path());
  options.file_calls.pause = pause.Setting();
  PipedDabrin run(options);
  ASSERT_TRUE(pause.WaitUntilReached([&] { return run.Ended(); }));
  struct stat work_file;
  ASSERT_EQ(0, stat(board.work_file().c_str(), &work_file));
  EXPECT_EQ(0600u, work_file.st_mode & 07777) << std::oct << (work_file.st_mode & 07777);
  pause.Open();
  const std::optional<RunEnd> end = run.WaitAtMost(kHangGuard);
  ASSERT_TRUE(end && end->exited && end->exit_code == 0);
  struct stat listing;
  ASSERT_EQ(0, stat(board.listing().c_str(), &listing));
  EXPECT_EQ(0644u, listing.st_mode & 07777) << std::oct << (listing.st_mode & 07777);
}

}  // namespace
}  // namespace dabrin
