// The replacement's backup copy and its stops, tried on the real dabrin: a
// copy cut short by a kill and the next run stopped in its own copy; SIGTERM
// in a long copy and in a group of listings' syncs, with the time each took
// to be answered; an edit in place that keeps the size and sets the
// modification time back; a disk that fills during the copy.
// Where link() is refused (a user who does not own the listing under
// protected hard links, a file system without hard links) the previous
// listing is copied under DIR1.BAK.###.part and takes the new backup's name
// only once it is whole.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dabrin_process.h"
#include "shared_board.h"
#include "support/command_run.h"
#include "support/file_call_library.h"
#include "support/screen_texts.h"
#include "support/small_disk.h"
#include "support/test_board.h"
#include "support/waiting.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

const std::string kYesterdaysBackup = "YESTERDAY.ZIP  the backup of yesterday's run\r\n";
// The copy's own name until it is whole, and its pieces of 1 MiB.
const std::string kCopySuffix = ".BAK.###.part";
constexpr std::size_t kCopyPiece = 1 << 20;
// About 2.7 MB: the copy takes three pieces.
constexpr std::size_t kThreePieceCopies = 1000;
// link() refused as under protected hard links (EPERM): the backup is copied.
const std::string kNoHardLinks = "link:1:1";

std::string Failing(const std::string& call, int error, int n, const std::string& suffix) {
  return call + ":" + std::to_string(error) + ":" + std::to_string(n) + ":" + suffix;
}

CommandOptions UnattendedIn(const fs::path& directory, std::vector<std::string> listings,
                            const FileCallSettings& calls = {}) {
  CommandOptions options;
  options.argv = {kDabrin, "--days=14"};
  options.argv.insert(options.argv.end(), listings.begin(), listings.end());
  options.directory = directory;
  options.environment = FileCallEnvironment(calls);
  return options;
}

// How long after `since` the process ended, waiting for its end without
// reaping it, so that its owner still may; nothing when it still runs after
// the hang guard.
std::optional<microseconds> EndedAfter(pid_t pid, Clock::time_point since) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return std::nullopt;
  pollfd ended = {fd, POLLIN, 0};
  const int ready =
      poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kHangGuard).count()));
  const Clock::time_point now = Clock::now();
  close(fd);
  if (ready != 1) return std::nullopt;
  return std::chrono::duration_cast<microseconds>(now - since);
}

std::string Milliseconds(microseconds time) {
  const long long tenths = time.count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

void PrintAnswerTimes(const std::string& what, const std::vector<microseconds>& times) {
  std::cout << what << ", from SIGTERM to the exit:";
  for (const microseconds time : times)
    std::cout << " " << Milliseconds(time);
  if (!times.empty())
    std::cout << "; largest " << Milliseconds(*std::max_element(times.begin(), times.end()));
  std::cout << "\n";
}

// A file's identity: any write, rename, link or attribute change shows.
struct Identity {
  ino_t inode = 0;
  off_t size = 0;
  timespec modified = {};
  timespec changed = {};
  bool operator==(const Identity& other) const {
    return inode == other.inode && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
  }
};

Identity IdentityOf(const fs::path& path) {
  struct stat status;
  EXPECT_EQ(0, stat(path.c_str(), &status)) << path;
  return {status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

// The copy of a backup killed, then stopped: as nobody, in root's shared
// directory under protected hard links, so that the system refuses the
// listing a second name and each run copies it. The first run is killed
// (SIGKILL) at a point of its copy, the second is stopped (SIGTERM) inside
// its own copy: yesterday's backup stays byte for byte, the listing whole;
// a third run then replaces the listing and leaves no copy behind.

struct KilledCopyCase {
  const char* name;
  PausePoint killed_at;
};

void PrintTo(const KilledCopyCase& killed, std::ostream* out) {
  *out << killed.name;
}

const KilledCopyCase kKilledCopyCases[] = {
    {"InThePieces", PauseBefore("write", kCopySuffix, 2)},
    // Whole and synced, not yet under the new backup's name.
    {"OnceSynced", PauseAfter("fsync", kCopySuffix)},
    // A complete earlier listing under the new backup's name.
    {"OnceNamedTheNewBackup", PauseAfter("renameat2", kCopySuffix)},
};

PipedRunOptions RunAsNobody(const TestBoard& board, const fs::path& screens,
                            const CallPause* pause) {
  PipedRunOptions options;
  options.directory = board.path();
  options.screens = screens;
  options.as_nobody = true;
  if (pause != nullptr) options.file_calls.pause = pause->Setting();
  return options;
}

// Starts the run and ends it with `signal_number` where it stands at `point`.
RunEnd EndAt(const PipedRunOptions& base, const PausePoint& point, int signal_number) {
  CallPause pause(point);
  PipedRunOptions options = base;
  options.file_calls.pause = pause.Setting();
  PipedDabrin run(options);
  EXPECT_TRUE(pause.WaitUntilReached([&] { return run.Ended(); }));
  run.Kill(signal_number);
  pause.Open();
  const std::optional<RunEnd> end = run.WaitAtMost(kHangGuard);
  EXPECT_TRUE(end) << "still running after signal " << signal_number;
  return end.value_or(RunEnd{});
}

class KilledBackupCopy : public testing::TestWithParam<KilledCopyCase> {};

TEST_P(KilledBackupCopy, ThenAStoppedCopyKeepsYesterdaysBackupAndTheNextRunLeavesNoCopy) {
  if (!CanActAsNobody()) GTEST_SKIP() << "needs root, and a dabrin binary that nobody may run";
  if (!ProtectedHardLinks()) GTEST_SKIP() << "hard links are not protected on this host";
  const std::string old_listing = RepeatedSample(kThreePieceCopies);
  TestBoard board(old_listing);
  MakeRootsSharedBoard(board, kYesterdaysBackup);
  ScopedTempDir notes;
  const PipedRunOptions as_nobody = RunAsNobody(board, notes / "screens", nullptr);

  const RunEnd killed = EndAt(as_nobody, GetParam().killed_at, SIGKILL);
  EXPECT_EQ(SIGKILL, killed.signal);
  EXPECT_TRUE(ReadOrMissing(board.listing()) == old_listing) << "the listing changed";
  EXPECT_EQ(kYesterdaysBackup, ReadOrMissing(board.backup()));

  const RunEnd stopped = EndAt(as_nobody, PauseBefore("write", kCopySuffix, 2), SIGTERM);
  EXPECT_TRUE(stopped.exited && stopped.exit_code == 128 + SIGTERM)
      << "signal " << stopped.signal << ", status " << stopped.exit_code;
  EXPECT_TRUE(ReadOrMissing(board.listing()) == old_listing) << "the listing changed";
  EXPECT_EQ(kYesterdaysBackup, ReadOrMissing(board.backup()));
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());

  const RunEnd third = RunPipedDabrin(as_nobody);
  EXPECT_TRUE(third.exited && third.exit_code == 0) << ReadFileBytes(notes / "screens");
  EXPECT_TRUE(ReadOrMissing(board.listing()) == Repeated(RewrittenSample(), kThreePieceCopies))
      << "not replaced";
  EXPECT_TRUE(ReadOrMissing(board.backup()) == old_listing) << "the backup is not the listing";
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
}

INSTANTIATE_TEST_SUITE_P(AsNobody, KilledBackupCopy, testing::ValuesIn(kKilledCopyCases),
                         [](const testing::TestParamInfo<KilledCopyCase>& killed) {
                           return std::string(killed.param.name);
                         });

// SIGTERM in a long wait. The run stands at a point of the wait when the
// signal comes; once let go, it must stop at its next look for a stop. The
// call after that point is made to fail: had the run gone on, that failure
// would be reported, and the run would end with status 1 instead of 143.

// The listing's size for the long copy, in MiB: DABRIN_LARGE_COPY_MIB, or a
// size that keeps ten runs within seconds (smaller in a sanitized build).
std::size_t LargeCopyMebibytes() {
  if (const char* text = std::getenv("DABRIN_LARGE_COPY_MIB"))
    return static_cast<std::size_t>(std::strtoul(text, nullptr, 10));
#ifdef __SANITIZE_ADDRESS__
  return 32;
#else
  return 256;
#endif
}

// The sample listing over and over, to about `bytes`, written without
// holding it all in memory.
void WriteLargeListing(const fs::path& path, std::size_t bytes) {
  const std::string block = RepeatedSample(1000);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t written = 0; written < bytes; written += block.size())
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  ASSERT_TRUE(out.flush()) << "cannot write " << path;
}

bool HasRoomFor(const fs::path& directory, std::size_t bytes) {
  struct statvfs status;
  return statvfs(directory.c_str(), &status) == 0 &&
         static_cast<std::size_t>(status.f_bavail) * status.f_frsize > bytes;
}

constexpr int kStopTries = 10;

TEST(StopInALongWait, SigtermDuringTheBackupCopyIsAnsweredAtTheNextPiece) {
  const std::size_t mebibytes = LargeCopyMebibytes();
  const std::size_t bytes = mebibytes * kCopyPiece;
  TestBoard board("");
  // The listing, the work file and the copy, with room to spare.
  if (!HasRoomFor(board.path(), 4 * bytes))
    GTEST_SKIP() << "no room for a listing of " << mebibytes << " MiB and its copies";
  ASSERT_NO_FATAL_FAILURE(WriteLargeListing(board.listing(), bytes));
  WriteFileBytes(board.backup(), kYesterdaysBackup);
  const Identity listing = IdentityOf(board.listing());
  const std::size_t pieces = static_cast<std::size_t>(listing.size) / kCopyPiece + 1;
  std::vector<microseconds> times;
  for (int tries = 0; tries < kStopTries; ++tries) {
    // From the second piece to the last but one.
    const int piece =
        static_cast<int>(2 + (pieces - 3) * static_cast<std::size_t>(tries) / (kStopTries - 1));
    SCOPED_TRACE("stopped before piece " + std::to_string(piece));
    CallPause pause(PauseBefore("write", kCopySuffix, piece));
    FileCallSettings calls;
    calls.pause = pause.Setting();
    calls.failing_call = kNoHardLinks + "," + Failing("write", EIO, piece + 1, kCopySuffix);
    RunningCommand run(UnattendedIn(board.path(), {"DIR1"}, calls));
    ASSERT_TRUE(pause.WaitUntilReached([&] { return run.Ended(); }));
    run.Signal(SIGTERM);
    const Clock::time_point signalled = Clock::now();
    pause.Open();
    const std::optional<microseconds> took = EndedAfter(run.pid(), signalled);
    const CommandEnd end = run.Finish(kHangGuard);
    ASSERT_TRUE(took) << "still running after SIGTERM";
    times.push_back(*took);
    EXPECT_TRUE(end.exited && end.exit_code == 128 + SIGTERM) << end.Describe();
    // A run over one listing has no closing line.
    EXPECT_EQ("DIR1: not done\n", end.out);
    EXPECT_EQ("", end.err);
    EXPECT_TRUE(IdentityOf(board.listing()) == listing) << "the listing changed";
    EXPECT_EQ(kYesterdaysBackup, ReadOrMissing(board.backup()));
    EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
  }
  PrintAnswerTimes("a copy of " + std::to_string(mebibytes) + " MiB", times);
}

// 48 listings, the sample each, replaced in groups whose work files are
// synced one after the other before any is renamed.
constexpr int kGroupListings = 48;

std::string ListingName(int number) {
  return "DIR" + std::to_string(number);
}

const std::string kSampleReplaced = ": 43 lines, 8 ZIP entries, 6 date changes; replaced, backup ";

TEST(StopInALongWait, SigtermDuringAGroupsSyncsIsAnsweredBeforeTheNextSync) {
  std::vector<microseconds> times;
  for (int tries = 0; tries < kStopTries; ++tries) {
    // Listings 3, 7, ... 39: in the first group or the next.
    const int stopped_at = 3 + 4 * tries;
    SCOPED_TRACE("stopped in the sync of " + ListingName(stopped_at));
    TestBoard board;
    std::vector<std::string> listings = {"DIR1"};
    for (int number = 2; number <= kGroupListings; ++number) {
      listings.push_back(ListingName(number));
      WriteFileBytes(board / listings.back(), SampleListing());
    }
    CallPause pause(PauseBefore("fsync", "/" + ListingName(stopped_at) + ".###"));
    FileCallSettings calls;
    calls.pause = pause.Setting();
    calls.failing_call = Failing("fsync", EIO, 1, "/" + ListingName(stopped_at + 1) + ".###");
    RunningCommand run(UnattendedIn(board.path(), listings, calls));
    ASSERT_TRUE(pause.WaitUntilReached([&] { return run.Ended(); }));
    run.Signal(SIGTERM);
    const Clock::time_point signalled = Clock::now();
    pause.Open();
    const std::optional<microseconds> took = EndedAfter(run.pid(), signalled);
    const CommandEnd end = run.Finish(kHangGuard);
    ASSERT_TRUE(took) << "still running after SIGTERM";
    times.push_back(*took);
    ASSERT_TRUE(end.exited && end.exit_code == 128 + SIGTERM) << end.Describe();
    EXPECT_EQ("", end.err);
    // The listings of the groups before the stopped one are replaced and
    // reported; the rest are as they were, with nothing of this run beside
    // them.
    std::string report;
    std::string not_done;
    std::set<std::string> names = {"dabrin.cfg"};
    int replaced = 0;
    for (int number = 1; number <= kGroupListings; ++number) {
      const std::string listing = ListingName(number);
      names.insert(listing);
      if (number < stopped_at && ReadFileBytes(board / listing) == DatedSample()) {
        report += listing + kSampleReplaced + listing + ".BAK\n";
        names.insert(listing + ".BAK");
        EXPECT_EQ(SampleListing(), ReadOrMissing(board / (listing + ".BAK"))) << listing;
        ++replaced;
      } else {
        EXPECT_EQ(SampleListing(), ReadFileBytes(board / listing)) << listing;
        not_done += listing + ": not done\n";
      }
    }
    report += not_done + "48 listings: " + std::to_string(replaced) + " replaced, 0 failed, " +
              std::to_string(kGroupListings - replaced) + " not done; " +
              std::to_string(6 * replaced) + " date changes; stopped by signal 15\n";
    EXPECT_EQ(report, end.out);
    EXPECT_EQ(names, board.Names());
  }
  PrintAnswerTimes("a group of " + std::to_string(kGroupListings) + " listings' syncs", times);
}

// An edit in place by another program, the size kept and the modification
// time set back (utimensat), as a tool that patches a description does: the
// change time alone shows it. Made while the run stands at a point before its
// attempt, it is read again and kept.

struct InPlaceEditCase {
  const char* name;
  PausePoint edited_at;
};

void PrintTo(const InPlaceEditCase& edit, std::ostream* out) {
  *out << edit.name;
}

const InPlaceEditCase kInPlaceEditCases[] = {
    // The pass has read the entry the edit changes.
    {"DuringThePass", PauseBefore("write", "DIR1.###", 2)},
    {"BeforeTheWorkFilesSync", PauseBefore("fsync", "DIR1.###")},
};

const std::string kEditedFrom = "the standard archiver";
const std::string kEditedTo = "THE STANDARD ARCHIVER";

// Waits until the coarse clock, which the file system's times may follow, is
// past the file's change time, so that a change now shows in it.
void WaitUntilChangeTimeCanMove(const fs::path& path) {
  struct stat status;
  ASSERT_EQ(0, stat(path.c_str(), &status));
  ASSERT_TRUE(WaitFor([&] {
    timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now.tv_sec > status.st_ctim.tv_sec ||
           (now.tv_sec == status.st_ctim.tv_sec && now.tv_nsec > status.st_ctim.tv_nsec);
  }));
}

// Overwrites the first `from` in the file with `to`, of the same length, and
// sets the modification time back to what it was.
void EditInPlaceKeepingTheTime(const fs::path& path, const std::string& from,
                               const std::string& to) {
  const Identity before = IdentityOf(path);
  const std::size_t at = ReadFileBytes(path).find(from);
  ASSERT_NE(std::string::npos, at);
  ASSERT_NO_FATAL_FAILURE(WaitUntilChangeTimeCanMove(path));
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(static_cast<ssize_t>(to.size()),
            pwrite(fd, to.data(), to.size(), static_cast<off_t>(at)));
  const timespec times[2] = {{0, UTIME_OMIT}, before.modified};
  EXPECT_EQ(0, futimens(fd, times));
  close(fd);
  const Identity after = IdentityOf(path);
  ASSERT_EQ(before.inode, after.inode);
  ASSERT_EQ(before.size, after.size);
  ASSERT_TRUE(before.modified.tv_sec == after.modified.tv_sec &&
              before.modified.tv_nsec == after.modified.tv_nsec);
  ASSERT_FALSE(before.changed.tv_sec == after.changed.tv_sec &&
               before.changed.tv_nsec == after.changed.tv_nsec)
      << "the change time did not move";
}

class InPlaceEdit : public testing::TestWithParam<InPlaceEditCase> {};

TEST_P(InPlaceEdit, WithTheModificationTimeSetBackIsReadAgainAndKept) {
  const std::string old_listing = RepeatedSample(kThreePieceCopies);
  std::string edited = old_listing;
  edited.replace(edited.find(kEditedFrom), kEditedFrom.size(), kEditedTo);
  // The same listing, edited before the run: what the run must come to.
  TestBoard reference(edited);
  ASSERT_EQ(0, RunCommand(UnattendedIn(reference.path(), {"DIR1"})).exit_code);
  const std::string expected = ReadFileBytes(reference.listing());
  ASSERT_TRUE(Contains(expected, kEditedTo));

  TestBoard board(old_listing);
  CallPause pause(GetParam().edited_at);
  FileCallSettings calls;
  calls.pause = pause.Setting();
  RunningCommand run(UnattendedIn(board.path(), {"DIR1"}, calls));
  ASSERT_TRUE(pause.WaitUntilReached([&] { return run.Ended(); }));
  ASSERT_NO_FATAL_FAILURE(EditInPlaceKeepingTheTime(board.listing(), kEditedFrom, kEditedTo));
  pause.Open();
  const CommandEnd end = run.Finish(kHangGuard);
  EXPECT_TRUE(end.exited && end.exit_code == 0) << end.Describe();
  EXPECT_TRUE(ReadOrMissing(board.listing()) == expected) << "the edit is not in the listing";
  EXPECT_TRUE(ReadOrMissing(board.backup()) == edited) << "the backup is not the edited listing";
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
}

INSTANTIATE_TEST_SUITE_P(ByAnotherProgram, InPlaceEdit, testing::ValuesIn(kInPlaceEditCases),
                         [](const testing::TestParamInfo<InPlaceEditCase>& edit) {
                           return std::string(edit.param.name);
                         });

// A disk that fills during the backup's copy: the failure names its cause,
// and the listing and yesterday's backup stay as they were, with no copy
// left. On a small tmpfs with room for the work file but not the copy, and
// with the copy's second write failing with ENOSPC where no tmpfs can be
// mounted.

const std::string kCopyDiskFull =
    "dabrin: DIR1: Failed Attempt At Renaming it: Disk full while copying it to "
    "DIR1.BAK.###.part\n";

void ExpectCopyFailureNamed(const fs::path& board, const std::string& listing,
                            const CommandEnd& end) {
  EXPECT_TRUE(end.exited && end.exit_code == 1) << end.Describe();
  EXPECT_EQ(kCopyDiskFull, end.err);
  EXPECT_EQ("", end.out);
  EXPECT_TRUE(ReadOrMissing(board / "DIR1") == listing) << "the listing changed";
  EXPECT_EQ(kYesterdaysBackup, ReadOrMissing(board / "DIR1.BAK"));
  EXPECT_FALSE(fs::exists(board / "DIR1.BAK.###.part"));
  EXPECT_FALSE(fs::exists(board / "DIR1.BAK.###"));
  EXPECT_FALSE(fs::exists(board / "DIR1.###"));
}

TEST(FullDiskDuringTheCopy, OnASmallTmpfsTheFailureNamesItsCause) {
  const std::string listing = RepeatedSample(kThreePieceCopies);
  const std::size_t new_size = RewrittenSample().size() * kThreePieceCopies;
  ScopedTempDir scratch;
  SmallDisk disk(scratch / "disk", 3 * listing.size());
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";
  const fs::path board = scratch / "disk";
  WriteFileBytes(board / "DIR1", listing);
  WriteFileBytes(board / "DIR1.BAK", kYesterdaysBackup);
  // The work file fits, and a piece of the copy.
  disk.LeaveRoom(new_size + kCopyPiece + kCopyPiece / 2);
  FileCallSettings calls;
  calls.failing_call = kNoHardLinks;
  ExpectCopyFailureNamed(board, listing, RunCommand(UnattendedIn(board, {"DIR1"}, calls)));
}

TEST(FullDiskDuringTheCopy, AWriteRefusedWithEnospcNamesItsCause) {
  const std::string listing = RepeatedSample(kThreePieceCopies);
  TestBoard board(listing);
  WriteFileBytes(board.backup(), kYesterdaysBackup);
  FileCallSettings calls;
  calls.failing_call = kNoHardLinks + "," + Failing("write", ENOSPC, 2, kCopySuffix);
  ExpectCopyFailureNamed(board.path(), listing,
                         RunCommand(UnattendedIn(board.path(), {"DIR1"}, calls)));
}

}  // namespace
}  // namespace dabrin
