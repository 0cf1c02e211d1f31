#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "run/unattended_run.h"
#include "support/fake_clock.h"
#include "support/scratch_directory.h"
#include "support/scratch_files.h"
#include "support/string_output.h"

namespace dabrin {
namespace {

// An old entry whose revision note re-dates it, and the same entry re-dated.
const std::string kOldListing =
    "PF.ZIP            12345"
    "01-01-90 Pack 5 files - new:03-12-90\r\n" +
    std::string(31, ' ') + "| (last revised: 01/02/90)\r\n";
const std::string kNewListing =
    "PF.ZIP            12345"
    "03-12-90 Pack\r\n";

class BoardGroups : public ScratchDirectory {
 protected:
  // Listings a/L1, b/L2, a/L3, ...: more than one group, in two directories.
  std::vector<std::string> MakeBoard(int count) {
    MakeDirectory("a");
    MakeDirectory("b");
    std::vector<std::string> listings;
    for (int i = 1; i <= count; ++i) {
      listings.push_back(std::string(i % 2 == 1 ? "a" : "b") + "/L" + std::to_string(i));
      WriteFile(listings.back(), kOldListing);
    }
    return listings;
  }

  int Run(const std::vector<std::string>& listings) {
    UnattendedRun run;
    run.days = 14;
    run.listings = listings;
    FixedClock clock;
    StringOutput diff;
    const UnattendedOutput output{report_, errors_, diff};
    FakeWaits waits;
    return RunUnattended(run, clock, output, PosixFileCalls(), waits);
  }

  StringOutput report_;
  StringOutput errors_;
};

// Listings are replaced a group at a time; each keeps its backup and is
// reported, in the order given, once its directory is durable.
TEST_F(BoardGroups, EveryListingOfSeveralGroupsIsReplacedAndReportedInOrder) {
  EnterDirectory();
  const std::vector<std::string> listings = MakeBoard(70);
  EXPECT_EQ(0, Run(listings));
  EXPECT_EQ("", errors_.str());
  const std::vector<std::string> lines = LinesOf(report_.str());
  ASSERT_EQ(listings.size() + 1, lines.size());
  for (std::size_t i = 0; i < listings.size(); ++i) {
    SCOPED_TRACE(listings[i]);
    EXPECT_EQ(listings[i] + ": 2 lines, 1 ZIP entry, 1 date change; replaced, backup " +
                  listings[i] + ".BAK",
              lines[i]);
    EXPECT_EQ(kNewListing, ReadFile(listings[i]));
    EXPECT_EQ(kOldListing, ReadFile(listings[i] + ".BAK"));
    EXPECT_FALSE(Exists(listings[i] + ".###"));
    EXPECT_FALSE(Exists(listings[i] + ".BAK.###"));
  }
  EXPECT_EQ("70 listings: 70 replaced, 0 failed; 70 date changes", lines.back());
}

// A listing that cannot be read fails alone; the rest of its group goes on.
TEST_F(BoardGroups, AMissingListingFailsAloneInItsGroup) {
  EnterDirectory();
  const std::vector<std::string> board = MakeBoard(5);
  std::vector<std::string> listings = board;
  listings.insert(listings.begin() + 2, "a/MISSING");
  EXPECT_EQ(1, Run(listings));
  EXPECT_NE(std::string::npos, errors_.str().find("dabrin: a/MISSING: "));
  EXPECT_FALSE(Exists("a/MISSING.###"));
  for (const std::string& listing : board)
    EXPECT_EQ(kNewListing, ReadFile(listing)) << listing;
  EXPECT_EQ("6 listings: 5 replaced, 1 failed; 5 date changes", LinesOf(report_.str()).back());
}

}  // namespace
}  // namespace dabrin
