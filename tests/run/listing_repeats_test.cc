// A listing named more than once, by the same name, another path or another
// name of the same file, is updated once, in the order first named.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/board/unattended_run.h"
#include "support/fake_file_calls.h"
#include "support/unattended_on_fake.h"

namespace dabrin {
namespace {

const std::string kOld =
    "ARJ241A.ZIP     243201 07-12-93 ARJ 2.41a archiver. Last revision date in archive: "
    "06-30-1993\r\n";

// What a dry run over `listings` reports (on standard error, its diff being
// on standard output).
std::string DryRun(FakeFileCalls& calls, const std::vector<std::string>& listings) {
  UnattendedRun run;
  run.days = 14;
  run.dry_run = true;
  run.listings = listings;
  return RunUnattendedOn(calls, run).errors;
}

TEST(ListingRepeats, EachFileAndEachMissingNameIsTakenOnce) {
  FakeFileCalls board;
  for (const char* name : {"A", "B", "C"})
    board.Write(name, kOld);
  // Another name of A's file.
  ASSERT_EQ(0, board.Link("A", "A2"));
  EXPECT_EQ(
      "A: 1 line, 1 ZIP entry, 1 date change; dry run, would be replaced\n"
      "B: 1 line, 1 ZIP entry, 1 date change; dry run, would be replaced\n"
      "dabrin: MISSING: File not found while opening it\n"
      "C: 1 line, 1 ZIP entry, 1 date change; dry run, would be replaced\n"
      "dabrin: OTHER: File not found while opening it\n"
      "5 listings: 3 shown, 2 failed; 3 date changes\n",
      DryRun(board, {"A", "B", "A2", "MISSING", "C", "B", "MISSING", "OTHER", "A"}));
}

}  // namespace
}  // namespace dabrin
