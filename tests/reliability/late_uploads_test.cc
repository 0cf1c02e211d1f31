// An upload queued behind the run, on the real binary: a writer that opens
// the listing by name, waits for its lock (flock or lockf) while the run
// holds it, and appends a line once the run lets go, into the previous
// listing. Whatever --wait says, whatever signal comes, however the run
// ends, the upload is in the listing, or, where the run says so, the next
// run puts it there.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dabrin_process.h"
#include "support/command_run.h"
#include "support/file_call_library.h"
#include "support/file_locks.h"
#include "support/scratch_files.h"
#include "support/test_board.h"
#include "support/waiting.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;

// An old entry with a revision note, which a later run re-dates.
const std::string kUpload =
    "UPLOAD.ZIP          12 07-12-93 A caller's upload. Last revision date in archive: "
    "06-30-1993\r\n";
const std::string kUploadDated = "UPLOAD.ZIP          12 06-30-93 A caller's upload.\r\n";

enum class WriterLock { Flock, Lockf };

// How long the writer holds the lock before it writes: not at all, or until
// the test tells it to write (WriteNow).
enum class WriterHolds { NotAtAll, UntilTold };

// The writer, in a process of its own: on Go it opens the listing by name
// (an open that waits while the run holds its lease on the listing), waits
// for its lock, holds it as `holds` says and appends kUpload.
class QueuedWriter {
 public:
  QueuedWriter(const fs::path& listing, WriterLock lock,
               WriterHolds holds = WriterHolds::NotAtAll) {
    int go[2], told[2];
    if (pipe2(go, O_CLOEXEC) != 0 || pipe2(told, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) Write(listing, lock, holds, go[0], told[1]);
    close(go[0]);
    close(told[1]);
    go_fd_ = go[1];
    told_fd_ = told[0];
    char opened = 0;
    if (read(told_fd_, &opened, 1) != 1) throw std::runtime_error("the writer did not open");
  }
  ~QueuedWriter() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Finished();
    }
    close(go_fd_);
    close(told_fd_);
  }
  QueuedWriter(const QueuedWriter&) = delete;
  QueuedWriter& operator=(const QueuedWriter&) = delete;

  // Opens the listing and asks for the lock, and succeeds once the writer
  // waits for either.
  testing::AssertionResult Go() {
    if (write(go_fd_, "g", 1) != 1) return testing::AssertionFailure() << "no go";
    if (WaitFor([&] { return WaitsForALock(); })) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the writer never waited for the lock";
  }
  // Succeeds once the writer has the lock.
  testing::AssertionResult Locked() {
    char locked = 0;
    if (read(told_fd_, &locked, 1) == 1) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the writer never got the lock";
  }
  // Lets a writer that holds the lock until told write its upload.
  void WriteNow() {
    if (write(go_fd_, "w", 1) != 1) throw std::runtime_error("the writer is gone");
  }
  // True when the writer appended its upload and ended.
  bool Finished() {
    int status = 0;
    while (pid_ > 0 && waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  [[noreturn]] static void Write(const fs::path& listing, WriterLock lock, WriterHolds holds,
                                 int go, int told) {
    char byte = 0;
    if (write(told, "o", 1) != 1 || read(go, &byte, 1) != 1) _exit(2);
    const int fd = open(listing.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) _exit(2);
    const bool locked = lock == WriterLock::Flock
                            ? flock(fd, LOCK_EX) == 0
                            : lseek(fd, 0, SEEK_SET) == 0 && lockf(fd, F_LOCK, 0) == 0;
    if (!locked || write(told, "l", 1) != 1) _exit(3);
    if (holds == WriterHolds::UntilTold && read(go, &byte, 1) != 1) _exit(6);
    if (write(fd, kUpload.data(), kUpload.size()) != static_cast<ssize_t>(kUpload.size())) _exit(4);
    _exit(close(fd) == 0 ? 0 : 5);
  }

  // /proc/locks marks a request that waits with "->", before its pid: a lock
  // asked for, or an open that waits for a lease to be given up.
  bool WaitsForALock() const {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      std::istringstream fields(line);
      std::vector<std::string> words;
      for (std::string word; fields >> word;)
        words.push_back(word);
      if (words.size() > 5 && words[1] == "->" && words[5] == std::to_string(pid_)) return true;
    }
    return false;
  }

  pid_t pid_ = -1;
  int go_fd_ = -1;
  int told_fd_ = -1;
};

const WriterLock kLocks[] = {WriterLock::Flock, WriterLock::Lockf};

std::string LockName(WriterLock lock) {
  return lock == WriterLock::Flock ? "flock" : "lockf";
}

// How many times `text` is in `bytes`.
int Times(const std::string& bytes, const std::string& text) {
  int times = 0;
  for (std::size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
    ++times;
  return times;
}

CommandOptions RunOf(const TestBoard& board, std::vector<std::string> arguments,
                     const CallPause* pause = nullptr) {
  CommandOptions options;
  options.argv = {kDabrin};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.directory = board.path();
  if (pause) {
    FileCallSettings calls;
    calls.pause = pause->Setting();
    options.environment = FileCallEnvironment(calls);
  }
  return options;
}

// The run stands before its swap, holding the listing; the writer queues
// behind it; the run goes on.
struct QueuedRun {
  QueuedRun(const TestBoard& board, WriterLock lock, std::vector<std::string> arguments,
            WriterHolds holds = WriterHolds::NotAtAll,
            PausePoint point = PauseBefore("renameat2", "DIR1"))
      : pause(point), writer(board.listing(), lock, holds), run(RunOf(board, arguments, &pause)) {}

  testing::AssertionResult Queue() {
    if (!pause.WaitUntilReached([&] { return run.Ended(); }))
      return testing::AssertionFailure() << "the run never came to its swap";
    testing::AssertionResult queued = writer.Go();
    pause.Open();
    return queued;
  }

  CallPause pause;
  QueuedWriter writer;
  RunningCommand run;
};

// With --wait=0 a held listing is not waited for, but a writer queued behind
// the run is.
TEST(QueuedUploads, AWriterQueuedBehindTheRunIsWaitedForWhateverWaitSays) {
  for (const WriterLock lock : kLocks) {
    for (const char* wait : {"--wait=0", "--wait=5"}) {
      SCOPED_TRACE(LockName(lock) + ", " + wait);
      TestBoard board;
      QueuedRun queued(board, lock, {"--days=14", wait, "DIR1"});
      ASSERT_TRUE(queued.Queue());
      const CommandEnd end = queued.run.Finish();
      ASSERT_TRUE(queued.writer.Finished());
      ASSERT_TRUE(end.exited && end.exit_code == 0) << end.Describe();
      EXPECT_EQ(ReplacedLine("DIR1"), end.out);
      EXPECT_EQ("", end.err);
      EXPECT_EQ(DatedSample() + kUpload, ReadFileBytes(board.listing()));
      EXPECT_EQ(SampleListing() + kUpload, ReadFileBytes(board.backup()));
    }
  }
}

// Another program holds the new listing (a record lock it took on the work
// file before the swap) for longer than --wait: the upload stays in the
// backup, the run says so with status 1, and the next run adds it first.
TEST(QueuedUploads, ANewListingHeldPastTheWaitLeavesTheUploadForTheNextRun) {
  for (const WriterLock lock : kLocks) {
    SCOPED_TRACE(LockName(lock));
    TestBoard board;
    std::optional<HeldLock> holder;
    {
      QueuedRun queued(board, lock, {"--days=14", "--wait=1", "DIR1"});
      ASSERT_TRUE(queued.pause.WaitUntilReached([&] { return queued.run.Ended(); }));
      holder.emplace(board.work_file(), LockKind::RecordLock);
      ASSERT_TRUE(queued.writer.Go());
      queued.pause.Open();
      const CommandEnd end = queued.run.Finish();
      ASSERT_TRUE(queued.writer.Finished());
      ASSERT_TRUE(end.exited && end.exit_code == 1) << end.Describe();
      EXPECT_EQ("", end.out);
      EXPECT_EQ(
          "dabrin: DIR1: held by another program after its replacement; the late upload in "
          "DIR1.BAK is added by the next run\n",
          end.err);
      EXPECT_EQ(DatedSample(), ReadFileBytes(board.listing()));
      EXPECT_EQ(SampleListing() + kUpload, ReadFileBytes(board.backup()));
    }
    holder.reset();
    const CommandEnd next = RunCommand(RunOf(board, {"--days=14", "DIR1"}));
    ASSERT_TRUE(next.exited && next.exit_code == 0) << next.Describe();
    EXPECT_EQ(ReplacedLine("DIR1", "40 lines, 9 ZIP entries, 1 date change"), next.out);
    EXPECT_EQ("dabrin: DIR1: 1 late upload from DIR1.BAK added\n", next.err);
    EXPECT_EQ(DatedSample() + kUploadDated, ReadFileBytes(board.listing()));
    // A third run finds nothing more to add.
    const CommandEnd third = RunCommand(RunOf(board, {"--days=14", "DIR1"}));
    EXPECT_EQ("", third.err);
    EXPECT_EQ(DatedSample() + kUploadDated, ReadFileBytes(board.listing()));
  }
}

// The signal comes while the run waits for the writer, which holds the
// previous listing's lock until the test tells it to write, right after the
// signal: however soon the upload ends the run's wait, the run adds it, then
// ends with the signal's status.
TEST(QueuedUploads, ASignalDuringTheCatchIsAnsweredOnceTheUploadIsAdded) {
  for (const WriterLock lock : kLocks) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(LockName(lock) + ", signal " + std::to_string(signal));
      TestBoard board;
      QueuedRun queued(board, lock, {"--days=14", "DIR1"}, WriterHolds::UntilTold);
      ASSERT_TRUE(queued.Queue());
      ASSERT_TRUE(queued.writer.Locked());
      queued.run.Signal(signal);
      queued.writer.WriteNow();
      const CommandEnd end = queued.run.Finish();
      ASSERT_TRUE(queued.writer.Finished());
      ASSERT_TRUE(end.exited && end.exit_code == 128 + signal) << end.Describe();
      EXPECT_EQ(DatedSample() + kUpload, ReadFileBytes(board.listing()));
      const CommandEnd next = RunCommand(RunOf(board, {"--days=14", "DIR1"}));
      EXPECT_EQ("", next.err);
      EXPECT_EQ(1, Times(ReadFileBytes(board.listing()), "UPLOAD.ZIP"));
    }
  }
}

// Killed after the swap while it waits for a writer that opened the
// listing just before it (its open waited for the run's lease, and then
// found the previous listing), the run leaves the writer to write into the
// previous listing, now the backup: the next run adds the upload before it
// reads the listing, and re-dates it with the rest.
TEST(QueuedUploads, AfterAKillRightAfterTheSwapTheNextRunAddsTheUpload) {
  for (const WriterLock lock : kLocks) {
    SCOPED_TRACE(LockName(lock));
    TestBoard board;
    {
      QueuedWriter writer(board.listing(), lock, WriterHolds::UntilTold);
      CallPause pause(PauseBefore("renameat2", "DIR1"));
      RunningCommand run(RunOf(board, {"--days=14", "DIR1"}, &pause));
      ASSERT_TRUE(pause.WaitUntilReached([&] { return run.Ended(); }));
      ASSERT_TRUE(writer.Go());
      pause.Open();
      ASSERT_TRUE(writer.Locked());
      run.Signal(SIGKILL);
      const CommandEnd end = run.Finish();
      ASSERT_EQ(SIGKILL, end.signal) << end.Describe();
      writer.WriteNow();
      ASSERT_TRUE(writer.Finished());
    }
    EXPECT_EQ(DatedSample(), ReadFileBytes(board.listing()));
    const CommandEnd next = RunCommand(RunOf(board, {"--days=14", "DIR1"}));
    ASSERT_TRUE(next.exited && next.exit_code == 0) << next.Describe();
    EXPECT_EQ(ReplacedLine("DIR1", "40 lines, 9 ZIP entries, 1 date change"), next.out);
    EXPECT_EQ("dabrin: DIR1: 1 late upload from DIR1.BAK added\n", next.err);
    EXPECT_EQ(DatedSample() + kUploadDated, ReadFileBytes(board.listing()));
    EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
  }
}

// A restore puts the backup back by rename, holding the listing it replaces
// until the writer queued behind its swap has written: the upload is added
// to the restored listing. (A writer that comes before the last look makes
// the restore give way, as it makes a run.)
TEST(QueuedUploads, ARestoreWaitsForAQueuedWriterAsARunDoes) {
  for (const WriterLock lock : kLocks) {
    for (const char* wait : {"--wait=0", "--wait=5"}) {
      SCOPED_TRACE(LockName(lock) + ", " + wait);
      TestBoard board(DatedSample());
      WriteFileBytes(board.backup(), SampleListing());
      QueuedRun queued(board, lock, {"--restore", wait, "DIR1"}, WriterHolds::NotAtAll,
                       PauseBefore("rename", ".BAK"));
      ASSERT_TRUE(queued.Queue());
      const CommandEnd end = queued.run.Finish();
      ASSERT_TRUE(queued.writer.Finished());
      ASSERT_TRUE(end.exited && end.exit_code == 0) << end.Describe();
      EXPECT_EQ("", end.err);
      EXPECT_EQ(SampleListing() + kUpload, ReadFileBytes(board.listing()));
      EXPECT_EQ(DatedSample() + kUpload, ReadFileBytes(board.backup()));
      // Nothing is added twice by the next run.
      const CommandEnd next = RunCommand(RunOf(board, {"--days=14", "DIR1"}));
      EXPECT_EQ("", next.err);
      EXPECT_EQ(1, Times(ReadFileBytes(board.listing()), "UPLOAD.ZIP"));
    }
  }
}

}  // namespace
}  // namespace dabrin
