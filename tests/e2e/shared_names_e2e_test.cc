// Names that share a file or a name, on the real dabrin run unattended: two
// conferences' names of one listing (hard links), a listing with a name the
// run does not know, and a listing named beside its own backup.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
}  // namespace dabrin
