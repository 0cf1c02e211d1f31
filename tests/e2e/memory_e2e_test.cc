// The real dabrin run unattended over listings whose lines or entries are
// hundreds of megabytes: its peak resident memory, read from the kernel
// when it ends, stays within a bound whatever the listing holds.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/exec_arguments.h"
#include "support/scratch_files.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

const std::string kDabrin = DABRIN_BINARY;
constexpr long kMostResidentKilobytes = 16 * 1024;
constexpr std::size_t kHugeBytes = 200'000'000;

// How a run ended: its status and its largest resident set.
struct RunEnd {
  int status = -1;
  long peak_kilobytes = 0;
};

// Runs dabrin in `directory`, its output thrown away, and takes its peak
// resident set from wait4 as the kernel counted it.
RunEnd RunDabrinIn(const fs::path& directory, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kDabrin);
  std::vector<char*> argv = ExecArguments(arguments);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(directory.c_str()) != 0) _exit(127);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  RunEnd end;
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  end.peak_kilobytes = usage.ru_maxrss;
  return end;
}

// Writes a listing piece by piece, so that the test holds none of it whole.
class ListingWriter {
 public:
  explicit ListingWriter(const fs::path& path) : out_(path, std::ios::binary) {}
  void Repeat(const std::string& piece, std::size_t times) {
    for (std::size_t i = 0; i < times; ++i)
      out_ << piece;
  }
  void Line(const std::string& line) { out_ << line << "\r\n"; }

 private:
  std::ofstream out_;
};

// Name, size and an old date in columns 24-31, a blank: the description follows.
const std::string kOldEntryStart = "BIG.ZIP           1234501-01-90 ";

void HugeEntryLine(ListingWriter& listing) {
  listing.Line("Header");
  listing.Repeat(kOldEntryStart, 1);
  listing.Repeat(std::string(1'000'000, 'a'), kHugeBytes / 1'000'000);
  listing.Line(" (last revised: 03/12/90)");
  listing.Line("Footer");
}

void HugePlainLine(ListingWriter& listing) {
  listing.Line("Header");
  listing.Repeat(std::string(1'000'000, 'p'), kHugeBytes / 1'000'000);
  listing.Line("");
  listing.Line(kOldEntryStart + "after it (last revised: 03/12/90)");
  listing.Line("Footer");
}

void HugePlainLineRedated(ListingWriter& listing) {
  listing.Line("Header");
  listing.Repeat(std::string(1'000'000, 'p'), kHugeBytes / 1'000'000);
  listing.Line("");
  listing.Line("BIG.ZIP           1234503-12-90 after it");
  listing.Line("Footer");
}

void EntryOfManyLines(ListingWriter& listing) {
  listing.Line(kOldEntryStart + "Many lines");
  listing.Repeat(std::string(31, ' ') + "| more of a description in words\r\n", 2'000'000);
  listing.Line(std::string(31, ' ') + "| (last revised: 03/12/90)");
  listing.Line("Footer");
}

struct MemoryCase {
  const char* name;
  std::function<void(ListingWriter&)> write;
  // The listing the run makes, where it is not the same.
  std::function<void(ListingWriter&)> write_rewritten = nullptr;
};

// Compares two files a megabyte at a time.
bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  std::string first_bytes(1 << 20, '\0');
  std::string second_bytes(1 << 20, '\0');
  for (;;) {
    first.read(first_bytes.data(), static_cast<std::streamsize>(first_bytes.size()));
    second.read(second_bytes.data(), static_cast<std::streamsize>(second_bytes.size()));
    if (first.gcount() != second.gcount()) return false;
    const auto count = static_cast<std::size_t>(first.gcount());
    if (first_bytes.compare(0, count, second_bytes, 0, count) != 0) return false;
    if (count == 0) return true;
  }
}

void PrintTo(const MemoryCase& memory_case, std::ostream* out) {
  *out << memory_case.name;
}

class PeakMemory : public testing::TestWithParam<MemoryCase> {};

// The run copies the listing unchanged but for the entry after the plain
// line; the dry run writes its diff, and neither holds a line or an entry.
TEST_P(PeakMemory, StaysWithinTheBound) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer's shadow and quarantine count in the peak";
  ScopedTempDir board;
  {
    ListingWriter listing(board / "DIR1");
    GetParam().write(listing);
    ListingWriter expected(board / "expected");
    (GetParam().write_rewritten ? GetParam().write_rewritten : GetParam().write)(expected);
  }
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--dry-run", "--days", "14", "DIR1"},
        std::vector<std::string>{"--days", "14", "DIR1"}}) {
    const RunEnd end = RunDabrinIn(board.path(), arguments);
    EXPECT_EQ(0, end.status) << arguments[0];
    EXPECT_LT(end.peak_kilobytes, kMostResidentKilobytes) << arguments[0];
  }
  EXPECT_TRUE(SameBytes(board / "expected", board / "DIR1"));
}

INSTANTIATE_TEST_SUITE_P(Listings, PeakMemory,
                         testing::Values(MemoryCase{"AnEntryLineOf200MB", HugeEntryLine},
                                         MemoryCase{"APlainLineOf200MB", HugePlainLine,
                                                    HugePlainLineRedated},
                                         MemoryCase{"AnEntryOf2MLines", EntryOfManyLines}),
                         [](const testing::TestParamInfo<MemoryCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace dabrin
