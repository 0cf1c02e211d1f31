// The unattended run over a board with many listings held by other programs,
// under a limit of open files (the real binary started by open_files_limit,
// which sets the limit and can fill the table of descriptors but for a few):
// the held listings wait for their holders, who each append an upload and
// let go; every listing is then replaced or failed with its cause, the
// report says which, and every upload is in its listing.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/command_run.h"
#include "support/dabrin_binary.h"
#include "support/scratch_files.h"
#include "support/test_board.h"
#include "support/waiting.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;

const std::string kOpenFilesLimit = OPEN_FILES_LIMIT_BINARY;
// What a holder appends to each listing it holds before it lets go.
const std::string kUpload = "UPLOAD.ZIP         4096 12-20-24 Uploaded while the run waited\r\n";
// Listings one holder process keeps locked: well within its own limit.
constexpr std::size_t kListingsPerHolder = 500;

// Processes that each hold an exclusive flock on some of the listings, as
// the board software holds the listing it appends to; Release has each
// append kUpload to its listings and let go.
class ListingHolders {
 public:
  explicit ListingHolders(const std::vector<fs::path>& listings) {
    if (pipe2(ready_, O_CLOEXEC) != 0 || pipe2(release_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2";
      return;
    }
    for (std::size_t first = 0; first < listings.size(); first += kListingsPerHolder) {
      const std::vector<fs::path> some(
          listings.begin() + static_cast<std::ptrdiff_t>(first),
          listings.begin() +
              static_cast<std::ptrdiff_t>(std::min(listings.size(), first + kListingsPerHolder)));
      Start(some);
    }
    close(ready_[1]);
    ready_[1] = -1;
    char byte = 0;
    for (std::size_t i = 0; i < holders_.size(); ++i)
      EXPECT_EQ(1, read(ready_[0], &byte, 1)) << "a holder could not lock its listings";
  }
  ~ListingHolders() { Release(); }
  ListingHolders(const ListingHolders&) = delete;
  ListingHolders& operator=(const ListingHolders&) = delete;

  void Release() {
    if (release_[1] >= 0) close(release_[1]);
    release_[1] = -1;
    for (const pid_t holder : holders_) {
      int status = 0;
      EXPECT_EQ(holder, waitpid(holder, &status, 0));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a holder failed";
    }
    holders_.clear();
    for (int* fd : {&ready_[0], &release_[0]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

 private:
  // The child makes no allocation: its names and descriptors are made here.
  void Start(const std::vector<fs::path>& listings) {
    std::vector<std::string> names;
    for (const fs::path& listing : listings)
      names.push_back(listing.string());
    std::vector<int> fds(names.size(), -1);
    const pid_t pid = fork();
    if (pid == 0) Hold(names, fds);
    ASSERT_GT(pid, 0);
    holders_.push_back(pid);
  }

  [[noreturn]] void Hold(const std::vector<std::string>& names, std::vector<int>& fds) {
    close(ready_[0]);
    close(release_[1]);
    for (std::size_t i = 0; i < names.size(); ++i) {
      fds[i] = open(names[i].c_str(), O_WRONLY | O_APPEND);
      if (fds[i] < 0 || flock(fds[i], LOCK_EX) != 0) _exit(1);
    }
    if (write(ready_[1], "x", 1) != 1) _exit(1);
    char byte = 0;
    while (read(release_[0], &byte, 1) > 0) {
    }
    for (const int fd : fds) {
      if (write(fd, kUpload.data(), kUpload.size()) != static_cast<ssize_t>(kUpload.size()))
        _exit(1);
      close(fd);
    }
    _exit(0);
  }

  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  std::vector<pid_t> holders_;
};

// A board of `count` copies of the sample listing, L1 to L`count`.
struct ManyListings {
  explicit ManyListings(std::size_t count) : board(SampleListing(), "L1") {
    for (std::size_t i = 1; i <= count; ++i) {
      names.push_back("L" + std::to_string(i));
      if (i > 1) WriteFileBytes(board / names.back(), SampleListing());
    }
  }
  std::vector<fs::path> Paths(std::size_t count) const {
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < count; ++i)
      paths.push_back(board / names[i]);
    return paths;
  }
  TestBoard board;
  std::vector<std::string> names;
};

struct TableCase {
  const char* name;
  std::size_t listings;
  std::size_t held;
  const char* limit;  // as open_files_limit takes it
  const char* free;   // descriptors left free, or "-"
  std::chrono::seconds held_for;
};

void PrintTo(const TableCase& table, std::ostream* out) {
  *out << table.name;
}

std::string CaseName(const testing::TestParamInfo<TableCase>& table) {
  return table.param.name;
}

// What one run came to: the listings it reported replaced, and those it
// counted failed.
struct Outcome {
  std::set<std::string> replaced;
  std::size_t failed = 0;
};

// Every line of the report is a listing replaced, but the totals; the one
// failure line counts the listings failed for want of a descriptor.
Outcome ReadReport(const CommandEnd& end, std::size_t listings) {
  Outcome outcome;
  std::istringstream lines(end.out);
  std::string line, totals;
  while (std::getline(lines, line)) {
    const std::string name = line.substr(0, line.find(':'));
    if (line.ends_with("; replaced, backup " + name + ".BAK")) {
      outcome.replaced.insert(name);
    } else {
      EXPECT_TRUE(totals.empty()) << line;
      totals = line;
    }
  }
  outcome.failed = listings - outcome.replaced.size();
  EXPECT_EQ(std::to_string(listings) + " listings: " + std::to_string(outcome.replaced.size()) +
                " replaced, " + std::to_string(outcome.failed) + " failed; " +
                std::to_string(6 * outcome.replaced.size()) + " date changes",
            totals);
  EXPECT_EQ(outcome.failed == 0 ? ""
                                : "dabrin: Too many files open at once: " +
                                      std::to_string(outcome.failed) + " listings failed\n",
            end.err);
  EXPECT_EQ(outcome.failed == 0 ? 0 : 1, end.exit_code) << end.Describe();
  return outcome;
}

// A listing reported replaced is re-dated, its backup the listing it
// replaced; any other is as it was, without a backup; a held one has its
// upload either way; no work file is left.
void ExpectEachAsReported(const ManyListings& many, std::size_t held, const Outcome& outcome) {
  std::set<std::string> expected_names{"dabrin.cfg"};
  for (std::size_t i = 0; i < many.names.size(); ++i) {
    const std::string& name = many.names[i];
    const std::string upload = i < held ? kUpload : "";
    const bool replaced = outcome.replaced.count(name) > 0;
    expected_names.insert(name);
    if (replaced) expected_names.insert(name + ".BAK");
    EXPECT_EQ((replaced ? DatedSample() : SampleListing()) + upload,
              ReadFileBytes(many.board / name))
        << name;
    if (replaced) {
      EXPECT_EQ(SampleListing() + upload, ReadFileBytes(many.board / (name + ".BAK"))) << name;
    }
  }
  EXPECT_EQ(expected_names, many.board.Names());
}

class OpenFiles : public testing::TestWithParam<TableCase> {};

// The first held listings wait while their holders hold them, then are
// read again with the upload and replaced; where the table of descriptors
// is too full for the run, the listings it cannot open fail, and are told
// in one line.
TEST_P(OpenFiles, EveryListingIsReplacedOrFailsWithItsCauseAndEveryUploadIsKept) {
  const TableCase& table = GetParam();
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime opens files of its own in the middle of the run
  // (to print what it checks), and fails at a full table.
  if (std::string(table.free) != "-")
    GTEST_SKIP() << "a sanitized run needs descriptors of its own";
#endif
  ManyListings many(table.listings);
  ListingHolders holders(many.Paths(table.held));
  CommandOptions options;
  options.argv = {kOpenFilesLimit, table.limit, table.free, kDabrin, "--days=14", "--wait=120"};
  options.argv.insert(options.argv.end(), many.names.begin(), many.names.end());
  options.directory = many.board.path();
  RunningCommand run(options);
  std::this_thread::sleep_for(table.held_for);
  holders.Release();
  const CommandEnd end = run.Finish(std::chrono::seconds(180));
  ASSERT_TRUE(end.exited) << end.Describe();
  const Outcome outcome = ReadReport(end, table.listings);
  ExpectEachAsReported(many, table.held, outcome);
  if (std::string(table.free) == "-") {
    EXPECT_EQ(0u, outcome.failed);
  }
  if (std::string(table.free) == "1") {
    EXPECT_EQ(0u, outcome.replaced.size());
  }
}

// With no descriptors inherited, every listing is replaced: thousands held
// at once under the usual limit, and a limit of 100 that the held listings
// used to fill. With the table full but for a few, each listing is replaced
// or fails with its cause, whichever the room allows; with one free, none
// can be read.
INSTANTIATE_TEST_SUITE_P(
    Tables, OpenFiles,
    testing::Values(
        TableCase{"ThousandsHeldUnder1024", 5000, 3000, "1024", "-", std::chrono::seconds(5)},
        TableCase{"SixtyOfEightyHeldUnder100", 80, 60, "100", "-", std::chrono::seconds(2)},
        TableCase{"SixFree", 80, 60, "100", "6", std::chrono::seconds(1)},
        TableCase{"FourFree", 80, 60, "100", "4", std::chrono::seconds(1)},
        TableCase{"OneFree", 80, 60, "100", "1", std::chrono::seconds(1)}),
    CaseName);

// The soft limit is raised to the hard one for the run: read from the
// running program, which the held listing keeps running until it is let go.
TEST(OpenFilesLimit, TheRunRaisesItsSoftLimitToTheHardLimit) {
  TestBoard board;
  ListingHolders holders({board.listing()});
  CommandOptions options;
  options.argv = {kOpenFilesLimit, "64:4096", "-", kDabrin, "--days=14", "--wait=120", "DIR1"};
  options.directory = board.path();
  RunningCommand run(options);
  std::string limits;
  ASSERT_TRUE(WaitFor([&] {
    std::ifstream in("/proc/" + std::to_string(run.pid()) + "/limits");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Max open files")) limits = line;
    }
    return limits.find(" 4096 ") != std::string::npos && limits.find(" 64 ") == std::string::npos;
  })) << limits;
  holders.Release();
  const CommandEnd end = run.Finish();
  ASSERT_TRUE(end.exited && end.exit_code == 0) << end.Describe();
  EXPECT_EQ(DatedSample() + kUpload, ReadFileBytes(board.listing()));
}

}  // namespace
}  // namespace dabrin
