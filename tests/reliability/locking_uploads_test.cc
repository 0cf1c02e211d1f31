// Uploads by a writer that locks the listing, as the board software appends
// a caller's upload, while unattended runs replace it night after night
// (back to back): every line the writer appended ends in the listing, and
// none is ever in the backup alone. Every 0 to 20 ms the writer waits for
// the listing's lock, appends one line and lets go, opening the listing by
// name for each line or keeping it open for a few. A writer that opens the
// listing while the run reads or replaces it makes the run give way and read
// it again; one that keeps it open holds it, and the run leaves it as it was
// once its wait is over.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dabrin_process.h"
#include "shared_board.h"
#include "support/command_run.h"
#include "support/screen_texts.h"
#include "support/test_board.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 100;
// The writer's pace: an upload every 0 to 20 ms; five times slower in a
// sanitized build, whose pass is as much slower, so that a pass and its
// replacement still fit between two uploads as often. A writer's open
// during either makes the run give way, and one that keeps the listing open
// holds it until the run's second of waiting is over.
#ifdef __SANITIZE_ADDRESS__
constexpr long kLongestPauseMicroseconds = 100'000;
#else
constexpr long kLongestPauseMicroseconds = 20'000;
#endif

// The kinds of lock a writer takes over the whole listing: flock, a
// process-associated record lock (lockf, fcntl F_SETLKW), or an
// open-file-description record lock, as DOS emulators take for a DOS
// program's locks and share modes.
enum class WriterLock { Flock, Lockf, OpenFileRecordLock };

// How the writer holds the listing: opened by name for each upload, or kept
// open for a few uploads in a row and opened again by name when the
// listing's name no longer leads to it.
enum class WriterOpens { ForEachUpload, ForSeveralUploads };

struct WriterCase {
  const char* name;
  WriterLock lock;
  WriterOpens opens;
  // Each run held by a writer that keeps the listing open waits its second.
  int runs = kRuns;
};

void PrintTo(const WriterCase& writer, std::ostream* out) {
  *out << writer.name;
}

// Takes the lock at once if it is free, else waits for it (`waited`);
// false when it cannot be had.
bool Lock(int fd, WriterLock lock, bool& waited) {
  struct flock record = {};
  record.l_type = F_WRLCK;
  record.l_whence = SEEK_SET;
  waited = false;
  switch (lock) {
    case WriterLock::Flock:
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
      waited = errno == EWOULDBLOCK;
      return waited && flock(fd, LOCK_EX) == 0;
    case WriterLock::Lockf:
      if (lseek(fd, 0, SEEK_SET) != 0) return false;
      if (lockf(fd, F_TLOCK, 0) == 0) return true;
      waited = errno == EACCES || errno == EAGAIN;
      return waited && lockf(fd, F_LOCK, 0) == 0;
    case WriterLock::OpenFileRecordLock:
      if (fcntl(fd, F_OFD_SETLK, &record) == 0) return true;
      waited = errno == EACCES || errno == EAGAIN;
      return waited && fcntl(fd, F_OFD_SETLKW, &record) == 0;
  }
  return false;
}

void Unlock(int fd, WriterLock lock) {
  struct flock record = {};
  record.l_type = F_UNLCK;
  record.l_whence = SEEK_SET;
  switch (lock) {
    case WriterLock::Flock:
      flock(fd, LOCK_UN);
      return;
    case WriterLock::Lockf:
      lseek(fd, 0, SEEK_SET);
      lockf(fd, F_ULOCK, 0);
      return;
    case WriterLock::OpenFileRecordLock:
      fcntl(fd, F_OFD_SETLK, &record);
      return;
  }
}

// An upload's name: U0000001.ZIP, U0000002.ZIP...
std::string UploadName(int number) {
  const std::string digits = std::to_string(number);
  return "U" + std::string(7 - std::min<std::size_t>(7, digits.size()), '0') + digits + ".ZIP";
}

// An old entry with a revision note, so that every run after an upload has
// an entry to re-date and replaces the listing; the name stays.
std::string UploadLine(int number) {
  return UploadName(number) +
         "        12 07-12-93 A caller's upload. Last revision date in archive: 06-30-1993\r\n";
}

// True when the listing's name leads to the file open as `fd`.
bool StillTheListing(int fd, const fs::path& listing) {
  struct stat open_file, named;
  return fstat(fd, &open_file) == 0 && stat(listing.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// What the writer did: its uploads, how many found the lock held and waited
// for it, and how many went into a listing already replaced (one that the
// listing's name no longer led to once the writer had the lock). Of the
// latter, those that did not wait are `unseen`: the writer opened the
// listing before the run's rename and asked for its lock only after the run
// had let it go, so no run could know of them.
struct WriterTally {
  int uploads = 0;
  int waited = 0;
  int into_previous = 0;
  std::vector<int> unseen;
};

void Pause(std::mt19937& random) {
  std::uniform_int_distribution<long> microseconds(0, kLongestPauseMicroseconds);
  const timespec pause = {0, microseconds(random) * 1000};
  nanosleep(&pause, nullptr);
}

// One upload through the open listing, under its lock; false when the
// writer keeps the listing open and finds that its name leads elsewhere.
bool Upload(int fd, const fs::path& listing, const WriterCase& writer, WriterTally& tally) {
  bool waited = false;
  if (!Lock(fd, writer.lock, waited)) _exit(3);
  tally.waited += waited ? 1 : 0;
  const bool previous = !StillTheListing(fd, listing);
  if (previous && writer.opens == WriterOpens::ForSeveralUploads) {
    Unlock(fd, writer.lock);
    return false;
  }
  const std::string line = UploadLine(++tally.uploads);
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
  Unlock(fd, writer.lock);
  tally.into_previous += previous ? 1 : 0;
  if (previous && !waited) tally.unseen.push_back(tally.uploads);
  return true;
}

// The writer, in a process of its own: uploads until `stop_fd` reads its
// end, then writes its tally to `tally_fd`. Opening the listing for each
// upload, it asks for the lock at once, as the board software does; keeping
// it open, it pauses before each upload.
[[noreturn]] void WriteUploads(const fs::path& listing, const WriterCase& writer, int stop_fd,
                               int tally_fd, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> uploads_per_open(1, 4);
  WriterTally tally;
  for (;;) {
    pollfd stop = {stop_fd, POLLIN, 0};
    if (poll(&stop, 1, 0) != 0) break;
    const int fd = open(listing.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) _exit(2);
    if (writer.opens == WriterOpens::ForEachUpload) {
      Upload(fd, listing, writer, tally);
      close(fd);
      Pause(random);
      continue;
    }
    for (int uploads = uploads_per_open(random); uploads > 0; --uploads) {
      Pause(random);
      if (!Upload(fd, listing, writer, tally)) break;
    }
    close(fd);
  }
  std::vector<int> message = {tally.uploads, tally.waited, tally.into_previous};
  message.insert(message.end(), tally.unseen.begin(), tally.unseen.end());
  const auto bytes = static_cast<ssize_t>(message.size() * sizeof(int));
  _exit(write(tally_fd, message.data(), static_cast<std::size_t>(bytes)) == bytes ? 0 : 5);
}

// Reads what the writer wrote to `fd` up to its end.
std::vector<int> ReadNumbers(int fd) {
  std::vector<int> numbers;
  int number = 0;
  std::size_t got = 0;
  for (;;) {
    const ssize_t count = read(fd, reinterpret_cast<char*>(&number) + got, sizeof number - got);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return numbers;
    got += static_cast<std::size_t>(count);
    if (got == sizeof number) {
      numbers.push_back(number);
      got = 0;
    }
  }
}

// The writer process, stopped and reaped when the object goes if Stop was
// not called.
class UploadWriter {
 public:
  UploadWriter(const fs::path& listing, const WriterCase& writer, unsigned seed) {
    int stop[2], tally[2];
    if (pipe2(stop, O_CLOEXEC) != 0 || pipe2(tally, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(stop[1]);
      close(tally[0]);
      WriteUploads(listing, writer, stop[0], tally[1], seed);
    }
    close(stop[0]);
    close(tally[1]);
    stop_fd_ = stop[1];
    tally_fd_ = tally[0];
    if (pid_ < 0) throw std::runtime_error("fork");
  }
  ~UploadWriter() { Stop(); }
  UploadWriter(const UploadWriter&) = delete;
  UploadWriter& operator=(const UploadWriter&) = delete;

  // Stops the writer after its current upload; what it did, or nothing
  // when it failed.
  std::optional<WriterTally> Stop() {
    if (pid_ <= 0) return tally_;
    close(stop_fd_);
    const std::vector<int> numbers = ReadNumbers(tally_fd_);
    close(tally_fd_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (numbers.size() >= 3 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      tally_ =
          WriterTally{numbers[0], numbers[1], numbers[2], {numbers.begin() + 3, numbers.end()}};
    }
    return tally_;
  }

 private:
  pid_t pid_ = -1;
  int stop_fd_ = -1;
  int tally_fd_ = -1;
  std::optional<WriterTally> tally_;
};

// How many times each upload's name begins a whole line of `listing`. The
// writer may be appending while the listing is read: a last line without its
// line end is an upload not yet written, counted at a later read.
std::map<std::string, int> UploadsIn(const std::string& listing) {
  std::map<std::string, int> uploads;
  for (std::size_t line = 0; line < listing.size();) {
    const std::size_t end = listing.find('\n', line);
    if (end == std::string::npos) break;
    const std::string_view text(listing.data() + line, end - line);
    if (text.size() >= 12 && text.starts_with("U") && text.substr(8, 4) == ".ZIP")
      ++uploads[std::string(text.substr(0, 12))];
    line = end + 1;
  }
  return uploads;
}

// What the runs came to, and how many took long: a writer waited for
// (a tenth of a second at least), or the listing held at an attempt and
// tried again a second later.
struct RunTally {
  int replaced = 0;
  int kept_changing = 0;
  int over_100_ms = 0;
  int over_1_s = 0;
};

void Count(const CommandEnd& end, RunTally& tally) {
  ++(end.exit_code == 0 ? tally.replaced : tally.kept_changing);
  if (end.took >= std::chrono::milliseconds(100)) ++tally.over_100_ms;
  if (end.took >= std::chrono::seconds(1)) ++tally.over_1_s;
}

class LockingWriter : public testing::TestWithParam<WriterCase> {};

TEST_P(LockingWriter, EveryUploadEndsInTheListingAndNoneInTheBackupAlone) {
  TestBoard board;
  CommandOptions options;
  options.argv = {kDabrin, "--days=14", "--wait=1", "DIR1"};
  options.directory = board.path();
  RunTally runs;
  std::set<std::string> only_in_backup;
  std::optional<WriterTally> writer_did;
  {
    UploadWriter writer(board.listing(), GetParam(), 20261225);
    for (int run = 1; run <= GetParam().runs; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const CommandEnd end = RunCommand(options);
      // A listing that the writer changed during each of the run's passes,
      // or kept open for writing until the wait was over, is left as it
      // was, which loses nothing either.
      ASSERT_TRUE(end.exited && (end.exit_code == 0 || Contains(end.err, "each of 3 passes") ||
                                 Contains(end.err, "open for writing by another program")))
          << end.Describe();
      Count(end, runs);
      // Between runs the writer only appends to the listing, so an upload
      // in the backup, read first, and not in the listing, read next, is
      // one that the backup alone holds.
      const std::map<std::string, int> in_backup = UploadsIn(ReadOrMissing(board.backup()));
      const std::map<std::string, int> in_listing = UploadsIn(ReadFileBytes(board.listing()));
      for (const auto& [name, times] : in_backup) {
        if (!in_listing.contains(name)) only_in_backup.insert(name);
      }
    }
    writer_did = writer.Stop();
  }
  ASSERT_TRUE(writer_did) << "the writer failed";
  std::set<std::string> unseen;
  for (const int number : writer_did->unseen)
    unseen.insert(UploadName(number));
  for (const std::string& name : only_in_backup)
    EXPECT_TRUE(unseen.contains(name)) << name << " was in the backup alone";
  const std::map<std::string, int> in_listing = UploadsIn(ReadFileBytes(board.listing()));
  for (int number = 1; number <= writer_did->uploads; ++number) {
    const std::string name = UploadName(number);
    const auto found = in_listing.find(name);
    if (found != in_listing.end()) {
      EXPECT_EQ(1, found->second) << name << " is in the listing more than once";
    } else {
      EXPECT_TRUE(unseen.contains(name)) << name << " is not in the listing";
    }
  }
  std::cout << GetParam().name << ": " << writer_did->uploads << " uploads (" << writer_did->waited
            << " waited for the lock, " << writer_did->into_previous
            << " into a listing already replaced, " << unseen.size()
            << " of them after the run let it go); " << GetParam().runs
            << " runs: " << runs.replaced << " replaced, " << runs.kept_changing
            << " left as they were; " << runs.over_100_ms << " took over 100 ms, " << runs.over_1_s
            << " over 1 s\n";
}

std::string CaseName(const testing::TestParamInfo<WriterCase>& writer) {
  return writer.param.name;
}

// Keeping the listing open, the writer holds it: each run waits and leaves
// it as it was.
const WriterCase kKeptOpen[] = {
    {"Flock", WriterLock::Flock, WriterOpens::ForSeveralUploads, 5},
    {"Lockf", WriterLock::Lockf, WriterOpens::ForSeveralUploads, 5},
    {"OpenFileRecordLock", WriterLock::OpenFileRecordLock, WriterOpens::ForSeveralUploads, 5},
};

INSTANTIATE_TEST_SUITE_P(KeptOpen, LockingWriter, testing::ValuesIn(kKeptOpen), CaseName);

// Opening the listing for each upload, the writer that opens it during a
// run's pass or replacement waits for the run to give way and appends to the
// listing as it was; one that waited for the run's lock appends to the
// listing, or to the previous listing, whose late upload the run adds to the
// new one.
const WriterCase kOpenedForEachUpload[] = {
    {"Flock", WriterLock::Flock, WriterOpens::ForEachUpload},
    {"Lockf", WriterLock::Lockf, WriterOpens::ForEachUpload},
    {"OpenFileRecordLock", WriterLock::OpenFileRecordLock, WriterOpens::ForEachUpload},
};

INSTANTIATE_TEST_SUITE_P(OpenedForEachUpload, LockingWriter,
                         testing::ValuesIn(kOpenedForEachUpload), CaseName);

// Two conferences share one listing under two names, both named in each run,
// and the writer uploads through the second name: every upload ends in the
// listing both names lead to, once, and the names stay one file.
TEST(SharedListingWriter, UploadsThroughTheSecondNameEndInTheListing) {
  TestBoard board(SampleListing(), "C1/DIR1");
  fs::create_directories(board / "C2");
  fs::create_hard_link(board / "C1/DIR1", board / "C2/DIR1");
  CommandOptions options;
  options.argv = {kDabrin, "--days=14", "--wait=1", "C1/DIR1", "C2/DIR1"};
  options.directory = board.path();
  std::optional<WriterTally> writer_did;
  {
    UploadWriter writer(board / "C2/DIR1", kOpenedForEachUpload[1], 20270104);
    for (int run = 1; run <= kRuns / 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const CommandEnd end = RunCommand(options);
      ASSERT_TRUE(end.exited && (end.exit_code == 0 || Contains(end.err, "each of 3 passes") ||
                                 Contains(end.err, "open for writing by another program")))
          << end.Describe();
    }
    writer_did = writer.Stop();
  }
  ASSERT_TRUE(writer_did) << "the writer failed";
  // An upload that went into a listing just replaced, unseen by that run,
  // is in its backup past the swap recorded there: one more run adds it.
  const CommandEnd last = RunCommand(options);
  ASSERT_TRUE(last.exited && last.exit_code == 0) << last.Describe();
  EXPECT_TRUE(fs::equivalent(board / "C1/DIR1", board / "C2/DIR1"));
  const std::map<std::string, int> in_listing = UploadsIn(ReadFileBytes(board / "C1/DIR1"));
  for (int number = 1; number <= writer_did->uploads; ++number) {
    const auto found = in_listing.find(UploadName(number));
    EXPECT_TRUE(found != in_listing.end() && found->second == 1)
        << UploadName(number) << " is not in the listing once";
  }
  std::cout << writer_did->uploads << " uploads through the second name, "
            << writer_did->unseen.size() << " into a replaced listing without waiting\n";
}

}  // namespace
}  // namespace dabrin
