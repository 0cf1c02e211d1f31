// Names that share a file or a name, on the real dabrin run unattended: two
// conferences' names of one listing (hard links), a listing with a name the
// run does not know, and a listing named beside its own backup.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/dabrin_command.h"
#include "support/scratch_files.h"
#include "support/test_board.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;

const std::string kYesterdaysBackup = "DIR1 as it was yesterday\r\n";
const std::string kCounts = "43 lines, 8 ZIP entries, 6 date changes";

ino_t InodeOf(const fs::path& path) {
  struct stat status;
  EXPECT_EQ(0, stat(path.c_str(), &status)) << path;
  return status.st_ino;
}

// Two conferences offer one listing under two names; the run names both, in
// either order.
TEST(SharedNames, EveryNameOfAListingTheRunNamesEndsNamingTheNewListing) {
  for (const bool conf1_first : {true, false}) {
    SCOPED_TRACE(conf1_first ? "CONF1 first" : "CONF2 first");
    TestBoard board("", "unused");
    fs::create_directories(board / "CONF1");
    fs::create_directories(board / "CONF2");
    WriteFileBytes(board / "CONF1/DIR1", SampleListing());
    ASSERT_EQ(0, link((board / "CONF1/DIR1").c_str(), (board / "CONF2/DIR1").c_str()));
    const ino_t before = InodeOf(board / "CONF1/DIR1");
    std::vector<std::string> names = {"CONF1/DIR1", "CONF2/DIR1"};
    if (!conf1_first) std::swap(names[0], names[1]);
    const CommandEnd end = RunDabrin(board.path(), {"--days", "14", names[0], names[1]});
    EXPECT_EQ(0, end.exit_code) << end.Describe();
    EXPECT_EQ(names[0] + ": " + kCounts + "; replaced, backup " + names[0] + ".BAK\n" + names[1] +
                  ": another name of " + names[0] + "; replaced with it\n",
              end.out);
    EXPECT_EQ(DatedSample(), ReadFileBytes(board / "CONF1/DIR1"));
    EXPECT_EQ(InodeOf(board / "CONF1/DIR1"), InodeOf(board / "CONF2/DIR1"));
    EXPECT_EQ(before, InodeOf(board / (names[0] + ".BAK")));
    EXPECT_FALSE(fs::exists(board / (names[1] + ".BAK")));
    for (const char* leftover : {"CONF1/DIR1.###", "CONF2/DIR1.###", "CONF2/DIR1.BAK.###"})
      EXPECT_FALSE(fs::exists(board / leftover)) << leftover;
  }
}

std::set<std::string> NamesIn(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

// Two runs at once, each given both names of a shared listing, in opposite
// orders: one replaces the listing, the other is turned away or finds it
// re-dated. The names always end as one file, the previous listing its
// backup, and neither a work file nor a lock file stays.
TEST(SharedNames, TwoRunsAtOnceInOppositeOrdersKeepTheNamesOneFile) {
  constexpr int kTrials = 50;
  for (int trial = 1; trial <= kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TestBoard board("", "unused");
    fs::create_directories(board / "CONF1");
    fs::create_directories(board / "CONF2");
    fs::create_directories(board / "locks");
    WriteFileBytes(board / "CONF1/DIR1", SampleListing());
    ASSERT_EQ(0, link((board / "CONF1/DIR1").c_str(), (board / "CONF2/DIR1").c_str()));
    const std::vector<std::string> locks = {"DABRIN_LOCK_DIR=" + (board / "locks").string()};
    RunningCommand first(
        DabrinCommand(board.path(), {"--days", "14", "CONF1/DIR1", "CONF2/DIR1"}, locks));
    RunningCommand second(
        DabrinCommand(board.path(), {"--days", "14", "CONF2/DIR1", "CONF1/DIR1"}, locks));
    const CommandEnd first_end = first.Finish();
    const CommandEnd second_end = second.Finish();
    const std::string runs = first_end.Describe() + "\n" + second_end.Describe();
    EXPECT_TRUE(first_end.exit_code == 0 || second_end.exit_code == 0) << runs;
    for (const CommandEnd* end : {&first_end, &second_end}) {
      if (end->exit_code != 0) {
        EXPECT_NE(std::string::npos, end->err.find("Another run of Dabrin is updating")) << runs;
      }
    }
    EXPECT_EQ(InodeOf(board / "CONF1/DIR1"), InodeOf(board / "CONF2/DIR1")) << runs;
    EXPECT_EQ(DatedSample(), ReadFileBytes(board / "CONF1/DIR1"));
    const std::set<std::string> conf1 = NamesIn(board / "CONF1");
    const std::set<std::string> conf2 = NamesIn(board / "CONF2");
    EXPECT_EQ(1u, conf1.count("DIR1.BAK") + conf2.count("DIR1.BAK")) << runs;
    const fs::path backup = board / (conf1.count("DIR1.BAK") ? "CONF1" : "CONF2") / "DIR1.BAK";
    EXPECT_EQ(SampleListing(), ReadFileBytes(backup));
    EXPECT_EQ(conf1.count("DIR1.BAK") + 1, conf1.size()) << runs;
    EXPECT_EQ(conf2.count("DIR1.BAK") + 1, conf2.size()) << runs;
    EXPECT_TRUE(NamesIn(board / "locks").empty());
  }
}

TEST(SharedNames, AnotherNameTheRunDoesNotNameIsToldToKeepThePreviousListing) {
  TestBoard board;
  ASSERT_EQ(0, link(board.listing().c_str(), (board / "ELSEWHERE").c_str()));
  const CommandEnd end = RunDabrin(board.path(), {"--days", "14", "DIR1"});
  EXPECT_EQ(0, end.exit_code) << end.Describe();
  EXPECT_EQ("dabrin: DIR1 has 1 other name that keeps the previous listing\n", end.err);
  EXPECT_EQ(DatedSample(), ReadFileBytes(board.listing()));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "ELSEWHERE"));
}

// `dabrin DIR*` lists DIR1 before DIR1.BAK; either order, the backup is no
// listing and ends as the backup of the listing replaced.
TEST(SharedNames, AListingNamedBesideItsOwnBackupLeavesTheBackupOut) {
  for (const bool backup_first : {true, false}) {
    SCOPED_TRACE(backup_first ? "DIR1.BAK DIR1" : "DIR1 DIR1.BAK");
    TestBoard board;
    WriteFileBytes(board.backup(), kYesterdaysBackup);
    std::vector<std::string> names = {"DIR1", "DIR1.BAK"};
    if (backup_first) std::swap(names[0], names[1]);
    const CommandEnd end = RunDabrin(board.path(), {"--days", "14", names[0], names[1]});
    EXPECT_EQ(0, end.exit_code) << end.Describe();
    EXPECT_EQ("dabrin: DIR1.BAK: the backup of DIR1, not taken for a listing\n", end.err);
    EXPECT_EQ("DIR1: " + kCounts + "; replaced, backup DIR1.BAK\n", end.out);
    EXPECT_EQ(DatedSample(), ReadFileBytes(board.listing()));
    EXPECT_EQ(SampleListing(), ReadFileBytes(board.backup()));
    EXPECT_FALSE(fs::exists(board / "DIR1.BAK.###"));
    EXPECT_FALSE(fs::exists(board / "DIR1.BAK.BAK"));
  }
}

// A restore over both names of a shared listing puts the backup back once and
// gives both names the listing restored.
TEST(SharedNames, ARestoreOverBothNamesLeavesThemOneFile) {
  TestBoard board("", "unused");
  fs::create_directories(board / "CONF1");
  fs::create_directories(board / "CONF2");
  WriteFileBytes(board / "CONF1/DIR1", SampleListing());
  ASSERT_EQ(0, link((board / "CONF1/DIR1").c_str(), (board / "CONF2/DIR1").c_str()));
  ASSERT_EQ(0, RunDabrin(board.path(), {"--days", "14", "CONF1/DIR1", "CONF2/DIR1"}).exit_code);
  const CommandEnd end = RunDabrin(board.path(), {"--restore", "CONF1/DIR1", "CONF2/DIR1"});
  EXPECT_EQ(0, end.exit_code) << end.Describe();
  EXPECT_NE(std::string::npos,
            end.out.find("CONF2/DIR1: another name of CONF1/DIR1; replaced with it\n"))
      << end.out;
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "CONF1/DIR1"));
  EXPECT_EQ(InodeOf(board / "CONF1/DIR1"), InodeOf(board / "CONF2/DIR1"));
  EXPECT_EQ(DatedSample(), ReadFileBytes(board / "CONF1/DIR1.BAK"));
}

// A backup spelled another way than its listing (a path through ".", an
// absolute path, a link to the listing beside it) is still its backup.
TEST(SharedNames, ABackupIsKnownByTheFileItNamesNotByItsSpelling) {
  for (const std::string spelling : {"./DIR1", "absolute", "LINK"}) {
    SCOPED_TRACE(spelling);
    TestBoard board;
    WriteFileBytes(board.backup(), kYesterdaysBackup);
    ASSERT_EQ(0, symlink("DIR1", (board / "LINK").c_str()));
    const std::string listing = spelling == "absolute" ? board.listing().string() : spelling;
    const CommandEnd end = RunDabrin(board.path(), {"--days", "14", listing, "DIR1.BAK"});
    EXPECT_EQ(0, end.exit_code) << end.Describe();
    EXPECT_NE(std::string::npos, end.err.find("DIR1.BAK: the backup of")) << end.err;
    EXPECT_EQ(DatedSample(), ReadFileBytes(board.listing()));
    EXPECT_EQ(SampleListing(), ReadFileBytes(board.backup()));
    EXPECT_FALSE(fs::exists(board / "DIR1.BAK.BAK"));
    EXPECT_FALSE(fs::exists(board / "DIR1.BAK.###"));
  }
}

// A backup that is a second name of its listing (made by `ln`, or by a tool
// that joins files of the same bytes) is no backup: the run makes a fresh
// one, says so, and the next run is not held up by it. Named beside its
// listing, it is still the backup, not another name of the listing.
TEST(SharedNames, ABackupThatIsAnotherNameOfItsListingIsMadeAfresh) {
  for (const bool named_too : {false, true}) {
    SCOPED_TRACE(named_too ? "DIR1 DIR1.BAK" : "DIR1");
    TestBoard board;
    ASSERT_EQ(0, link(board.listing().c_str(), board.backup().c_str()));
    const ino_t before = InodeOf(board.listing());
    std::vector<std::string> arguments = {"--days", "14", "DIR1"};
    if (named_too) arguments.push_back("DIR1.BAK");
    const CommandEnd end = RunDabrin(board.path(), arguments);
    EXPECT_EQ(0, end.exit_code) << end.Describe();
    EXPECT_EQ("DIR1: " + kCounts + "; replaced, backup DIR1.BAK\n", end.out);
    EXPECT_NE(std::string::npos,
              end.err.find("dabrin: DIR1.BAK was another name of DIR1; made a fresh backup\n"))
        << end.err;
    EXPECT_EQ(std::string::npos, end.err.find("other name that keeps")) << end.err;
    EXPECT_EQ(DatedSample(), ReadFileBytes(board.listing()));
    EXPECT_EQ(SampleListing(), ReadFileBytes(board.backup()));
    EXPECT_EQ(before, InodeOf(board.backup()));
    EXPECT_NE(InodeOf(board.listing()), InodeOf(board.backup()));
    EXPECT_FALSE(fs::exists(board / "DIR1.BAK.###"));
    // The next night's change goes through at once.
    WriteFileBytes(board.listing(), ReadFileBytes(board.listing()) + SampleListing());
    const CommandEnd next = RunDabrin(board.path(), {"--days", "14", "--wait", "2", "DIR1"});
    EXPECT_EQ(0, next.exit_code) << next.Describe();
    EXPECT_FALSE(fs::exists(board / "DIR1.BAK.###"));
  }
}

// A copy of the listing cut short by a kill (where the backup had to be
// copied) leaves a part under its own name, which the next run deletes, also
// where it can make the backup as a second name.
TEST(SharedNames, APartOfAKilledCopyGoesWithTheNextRun) {
  TestBoard board;
  WriteFileBytes(board / "DIR1.BAK.###.part", "the first half of a copy");
  const CommandEnd end = RunDabrin(board.path(), {"--days", "14", "DIR1"});
  EXPECT_EQ(0, end.exit_code) << end.Describe();
  EXPECT_FALSE(fs::exists(board / "DIR1.BAK.###.part"));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board.backup()));
}

}  // namespace
}  // namespace dabrin
