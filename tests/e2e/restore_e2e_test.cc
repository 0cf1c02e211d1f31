// The morning after a bad night, on the real dabrin: --restore undoes the
// last run and only that, keeps every upload made since, and says which way
// round the listing and its backup now stand.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/board_files.h"
#include "support/command_run.h"
#include "support/dabrin_command.h"
#include "support/scratch_files.h"
#include "support/test_board.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;

const std::string kCaller = EntryLine("CALLER.ZIP", 2222, "01-04-27", "A caller's upload.");

CommandEnd RunAt(const fs::path& board, const std::string& time,
                 const std::vector<std::string>& arguments) {
  return RunDabrin(board, arguments, AtLocalTime(time));
}

void Append(const fs::path& listing, const std::string& lines) {
  WriteFileBytes(listing, ReadFileBytes(listing) + lines);
}

bool HasCaller(const fs::path& listing) {
  return ReadFileBytes(listing).find(kCaller) != std::string::npos;
}

// "--days 1" typed for "--days 14" at 04:10, a caller's upload at 08:00,
// --restore at 09:00, and the next night's run: the upload is in the
// listing after every step.
TEST(RestoreStory, TheUploadAfterABadNightIsInTheListingAfterEveryStep) {
  TestBoard board;
  const CommandEnd night =
      RunAt(board.path(), "2027-01-04 04:10:00", {"--days", "1", "--log-file=night.log", "DIR1"});
  ASSERT_EQ(0, night.exit_code) << night.Describe();
  Append(board.listing(), kCaller);

  const CommandEnd restore =
      RunAt(board.path(), "2027-01-04 09:00:00", {"--restore", "--log-file=night.log", "DIR1"});
  EXPECT_EQ(0, restore.exit_code) << restore.Describe();
  EXPECT_EQ(
      "DIR1: restored the listing before the run of 2027-01-04 04:10; kept CALLER.ZIP; the "
      "listing it replaced is now DIR1.BAK\n"
      "DIR1: kept CALLER.ZIP, added since the backup\n",
      restore.out);
  EXPECT_EQ(SampleListing() + kCaller, ReadFileBytes(board.listing()));
  EXPECT_EQ(DatedSample() + kCaller, ReadFileBytes(board.backup()));

  const CommandEnd next =
      RunAt(board.path(), "2027-01-05 04:10:00", {"--days", "14", "--log-file=night.log", "DIR1"});
  EXPECT_EQ(0, next.exit_code) << next.Describe();
  EXPECT_TRUE(HasCaller(board.listing()));
  EXPECT_EQ(DatedSample() + kCaller, ReadFileBytes(board.listing()));
  EXPECT_EQ(SampleListing() + kCaller, ReadFileBytes(board.backup()));
  // The log names each run as --restore --run takes it.
  const std::string log = ReadFileBytes(board / "night.log");
  EXPECT_NE(std::string::npos, log.find("started as run 2027-01-04T04:10:00-")) << log;
}

// DIR1 and DIR2 replaced on the first night, only DIR1 on the second (DIR2,
// with an upload since, came out as it was): --restore --dir-list puts back
// DIR1 alone and says why DIR2 is left.
TEST(RestoreStory, OverADirListOnlyTheLastNightsListingsGoBack) {
  ScopedTempDir board;
  fs::create_directories(board / "c/PCB");
  WriteFileBytes(board / "c/PCB/DIR1", SampleListing());
  WriteFileBytes(board / "c/PCB/DIR2", SampleListing());
  WriteFileBytes(board / "c/PCB/DIR.LST", DirListRecord("C:\\PCB\\DIR1", "C:\\FILES") +
                                              DirListRecord("C:\\PCB\\DIR2", "C:\\FILES"));
  const std::string drive = "--drive=c:" + (board / "c").string();
  const std::vector<std::string> night = {"--days=14", "--dir-list=c/PCB/DIR.LST", drive};
  ASSERT_EQ(0, RunAt(board.path(), "2027-01-02 04:00:00", night).exit_code);
  const std::string late = EntryLine("LATE.ZIP", 1000, "01-03-27", "Uploaded after that night.");
  Append(board / "c/PCB/DIR2", late);
  Append(board / "c/PCB/DIR1", EntryLine("LHA213.ZIP", 47000, "07-12-93",
                                         "LHA 2.13. Last revision date in archive: 05-01-1993"));
  ASSERT_EQ(0, RunAt(board.path(), "2027-01-04 04:10:00", night).exit_code);

  const CommandEnd end =
      RunAt(board.path(), "2027-01-04 09:00:00", {"--restore", "--dir-list=c/PCB/DIR.LST", drive});
  EXPECT_EQ(0, end.exit_code) << end.Describe();
  const std::string pcb = (board / "c/PCB/").string();
  EXPECT_EQ(pcb +
                "DIR1: restored the listing before the run of 2027-01-04 04:10; the listing it "
                "replaced is now " +
                pcb + "DIR1.BAK\n" + pcb +
                "DIR2: not replaced by the last run (backup of 2027-01-02 04:00); left as it is\n"
                "2 listings: 1 restored, 1 left as they were, 0 failed\n",
            end.out);
  EXPECT_EQ("", end.err);
  EXPECT_EQ(DatedSample() + late, ReadFileBytes(board / "c/PCB/DIR2"));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "c/PCB/DIR2.BAK"));
  EXPECT_EQ(DatedSample() + EntryLine("LHA213.ZIP", 47000, "07-12-93",
                                      "LHA 2.13. Last revision date in archive: 05-01-1993"),
            ReadFileBytes(board / "c/PCB/DIR1"));
}

// The listing the board has before night `night`: the sample and one entry
// whose note tells the night.
std::string BeforeNight(int night) {
  return SampleListing() + EntryLine("NIGHT.ZIP", 1000, "07-12-93",
                                     "Night " + std::to_string(night) +
                                         ". Last revision date in archive: 06-30-1993");
}

// --keep=3 over four nights: --generation=1..3 each give back that night's
// listing, the listing replaced kept as the newest backup.
TEST(RestoreStory, KeepingThreeBackupsEachOfThemComesBack) {
  for (int generation = 1; generation <= 3; ++generation) {
    SCOPED_TRACE(testing::Message() << "--generation=" << generation);
    TestBoard board;
    for (int night = 1; night <= 4; ++night) {
      WriteFileBytes(board.listing(), BeforeNight(night));
      ASSERT_EQ(0, RunAt(board.path(), "2027-01-0" + std::to_string(night) + " 04:00:00",
                         {"--days=14", "--keep=3", "DIR1"})
                       .exit_code);
    }
    const std::string redated = ReadFileBytes(board.listing());
    EXPECT_EQ(BeforeNight(2), ReadFileBytes(board / "DIR1.BA3"));
    const CommandEnd end =
        RunAt(board.path(), "2027-01-04 09:00:00",
              {"--restore", "--generation=" + std::to_string(generation), "DIR1"});
    EXPECT_EQ(0, end.exit_code) << end.Describe();
    const int night = 5 - generation;
    EXPECT_EQ("DIR1: restored the listing before the run of 2027-01-0" + std::to_string(night) +
                  " 04:00; the listing it replaced is now DIR1.BAK\n",
              end.out);
    EXPECT_EQ(BeforeNight(night), ReadFileBytes(board.listing()));
    EXPECT_EQ(redated, ReadFileBytes(board.backup()));
    EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "DIR1.BA2", "DIR1.BA3", "dabrin.cfg"}),
              board.Names());
  }
}

}  // namespace
}  // namespace dabrin
