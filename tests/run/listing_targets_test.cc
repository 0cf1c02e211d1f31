/*
 * Checks which listings CollectTargets finds through dabrin.cfg and DIR.LST files, and above all
 * the wording when it finds none. Each test writes its files to a FakeFileCalls, collects, and
 * compares the listings, failures and warnings that come back. Failures are sorted by reason, so
 * one of them can stand for several listings.
 */
#include "run/board/listing_targets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_file_calls.h"

namespace dabrin {
namespace {

std::optional<std::string> NoEnvironment(const std::string&) {
  return std::nullopt;
}

// The default run names no listing, DIR.LST or CNAMES file, and it is then that dabrin.cfg is
// looked for.
ListingTargets Collect(FakeFileCalls& calls, const UnattendedRun& run = {}) {
  return CollectTargets(calls, run, NoEnvironment);
}

// The hint's command writes the file as it should be: the name as printf
// prints it, then CR LF.
TEST(ListingTargets, ADabrinCfgNameEndingInALineFeedGetsAHintThatPrintfCanRun) {
  // A line feed alone does not end the first line, so it belongs to the name. The hint keeps what
  // stands before the first one: "DIR4\nDIR5\n" gives DIR4. A percent sign and a backslash are
  // doubled, because printf would otherwise read them as a format or an escape.
  const struct {
    std::string first_line;
    std::string command;
  } cases[] = {
      {"DIR4\n", "printf 'DIR4\\r\\n' > dabrin.cfg"},
      {"DIR4\nDIR5\n", "printf 'DIR4\\r\\n' > dabrin.cfg"},
      {"50% off\\DIR\n", "printf '50%% off\\\\DIR\\r\\n' > dabrin.cfg"},
  };
  for (const auto& config : cases) {
    SCOPED_TRACE(config.first_line);
    FakeFileCalls calls;
    calls.Write("dabrin.cfg", config.first_line);
    // DIR4 is there, but it must not be taken in place of the name that was read, "DIR4\n".
    calls.Write("DIR4", "listing\r\n");
    const ListingTargets targets = Collect(calls);
    EXPECT_TRUE(targets.listings.empty());
    ASSERT_EQ(1u, targets.failures.size());
    EXPECT_EQ("dabrin.cfg: the name ends in a line feed; write the file with CR LF (" +
                  config.command + ")",
              targets.failures[0].text);
  }
}

TEST(ListingTargets, ANameEndingInALineFeedThatExistsIsTheListing) {
  FakeFileCalls calls;
  calls.Write("dabrin.cfg", "DIR4\n");
  calls.Write("DIR4\n", "listing\r\n");
  const ListingTargets targets = Collect(calls);
  EXPECT_TRUE(targets.failures.empty());
  ASSERT_EQ(1u, targets.listings.size());
  EXPECT_EQ("DIR4\n", targets.listings[0].path);
}

// One record of 96 bytes: the path filled with blanks to 95, then one letter. A path longer than
// 95 characters would be cut.
std::string DirListRecord(const std::string& listing_path) {
  std::string record = listing_path;
  record.resize(95, ' ');
  return record + "N";
}

// One line for each reason a DOS path does not resolve, across DIR.LST
// files, counting every listing it stands for; a DIR.LST that names nothing
// is a warning.
TEST(ListingTargets, DosPathsThatFailForOneReasonShareALine) {
  FakeFileCalls calls;
  // Drive D: fails for ONE and THREE here and for FOUR in B.LST. That makes one line, which names
  // the first and counts "2 more", with listings at 3. Drive E: is a reason of its own, and so is
  // the path without a drive.
  calls.Write("A.LST", DirListRecord("D:\\CD\\ONE") + DirListRecord("E:\\TWO") +
                           DirListRecord("D:\\CD\\THREE"));
  calls.Write("B.LST", DirListRecord("D:\\CD\\FOUR") + DirListRecord("\\PCB\\FIVE"));
  calls.Write("EMPTY.LST", "");
  UnattendedRun run;
  run.dir_lists = {"A.LST", "B.LST", "EMPTY.LST"};
  const ListingTargets targets = Collect(calls, run);
  ASSERT_EQ(3u, targets.failures.size());
  EXPECT_EQ(
      "A.LST: 'D:\\CD\\ONE': drive D: is not mapped (--drive=D:DIR); the same for 2 more "
      "listings",
      targets.failures[0].text);
  EXPECT_EQ(3u, targets.failures[0].listings);
  EXPECT_EQ("A.LST: 'E:\\TWO': drive E: is not mapped (--drive=E:DIR)", targets.failures[1].text);
  EXPECT_EQ(1u, targets.failures[1].listings);
  EXPECT_EQ("B.LST: '\\PCB\\FIVE': a path from the root needs a drive letter",
            targets.failures[2].text);
  // The empty file is told apart from the failures, whose count stays at 3.
  EXPECT_EQ(std::vector<std::string>{"EMPTY.LST: warning: it names no listing"}, targets.warnings);
}

}  // namespace
}  // namespace dabrin
