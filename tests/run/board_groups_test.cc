#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/work_file.h"
#include "run/board/unattended_run.h"
#include "support/fake_clock.h"
#include "support/fake_file_calls.h"
#include "support/scratch_directory.h"
#include "support/scratch_files.h"
#include "support/string_output.h"
#include "support/unattended_on_fake.h"
#include "support/write_forms.h"
#include "terminal/signal_stop.h"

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
    StringOutput diff;
    const UnattendedOutput output{report_, errors_, diff};
    FakeHost host;
    return RunUnattended(run, host, output, PosixFileCalls());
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

// The same board on the fake file calls, where every call of a run can be
// made to fail, to end it with a kill, or to meet a stop.

const std::string kYesterday = "YESTERDAY.ZIP      1 12-22-26 the backup of yesterday's run\r\n";
const std::vector<std::string> kFakeListings = {"L1", "L2", "L3"};

// Every form a group's replacement may take: the work files written from the
// pass's thread or on one of their own, the backups made as second names or
// as copies, the work files' names exchanged with the listings' or renamed
// over them.
struct BoardForm {
  WriteForm writes;
  bool links;
  bool exchange;
};

std::vector<BoardForm> EveryBoardForm() {
  std::vector<BoardForm> forms;
  for (const WriteForm writes : kBothWriteForms)
    for (const bool links : {true, false})
      for (const bool exchange : {true, false})
        forms.push_back({writes, links, exchange});
  return forms;
}

std::string FormName(const BoardForm& form) {
  return std::string(WriteFormName(form.writes)) + (form.links ? ", links" : ", copies") +
         (form.exchange ? ", names exchanged" : ", renamed");
}

// Three listings, one group, each with yesterday's backup.
FakeFileCalls FakeBoard(const BoardForm& form) {
  FakeFileCalls board;
  for (const std::string& listing : kFakeListings) {
    board.Write(listing, kOldListing);
    board.Write(listing + ".BAK", kYesterday);
  }
  if (!form.links) board.RefuseHardLinks();
  if (!form.exchange) board.RefuseExchange();
  return board;
}

// The run's waits, noting how many writes the run had made when a stop was
// thrown at it.
class NotedStops : public FakeHost {
 public:
  explicit NotedStops(const FakeFileCalls& calls) : calls_(calls) {}
  void ThrowIfStopped() override {
    try {
      FakeHost::ThrowIfStopped();
    } catch (const SignalStop&) {
      if (writes_at_stop < 0) writes_at_stop = calls_.calls_of("Write");
      throw;
    }
  }
  int writes_at_stop = -1;

 private:
  const FakeFileCalls& calls_;
};

struct BoardEnd {
  int status = -1;
  std::string said;  // the report and the errors
};

BoardEnd RunBoard(FakeFileCalls& calls, FakeHost& waits) {
  UnattendedRun run;
  run.days = 14;
  run.listings = kFakeListings;
  run.wait_seconds = 0;
  const UnattendedEnd end = RunUnattendedOn(calls, run, waits);
  return {end.status, end.report + end.errors};
}

BoardEnd RunBoard(FakeFileCalls& calls) {
  FakeHost waits;
  return RunBoard(calls, waits);
}

// Each listing whole, old or new; the old one with yesterday's backup, the
// new one with the old listing as its backup or kept aside for the next run.
void ExpectEveryListingConsistent(const FakeFileCalls& board) {
  for (const std::string& listing : kFakeListings) {
    SCOPED_TRACE(listing);
    const std::string now = board.Contents(listing);
    const std::string backup = board.Contents(listing + ".BAK");
    ASSERT_TRUE(now == kOldListing || now == kNewListing) << now;
    if (now == kOldListing) {
      EXPECT_EQ(kYesterday, backup);
    } else {
      EXPECT_TRUE(backup == kOldListing ||
                  (backup == kYesterday && board.Contents(listing + ".BAK.###") == kOldListing))
          << "replaced without its backup: " << backup;
    }
  }
}

// A run after whatever a run left replaces every listing it finds old and
// settles what is left over.
void ExpectTheNextRunFinishes(FakeFileCalls& board) {
  FakeFileCalls next = board.AnotherProcess();
  const BoardEnd end = RunBoard(next);
  EXPECT_EQ(0, end.status) << end.said;
  std::set<std::string> names;
  for (const std::string& listing : kFakeListings) {
    EXPECT_EQ(kNewListing, next.Contents(listing)) << listing;
    EXPECT_EQ(kOldListing, next.Contents(listing + ".BAK")) << listing;
    names.insert({listing, listing + ".BAK"});
  }
  EXPECT_EQ(names, next.Names());
}

int CallsOfABoardRun(const BoardForm& form) {
  FakeFileCalls board = FakeBoard(form);
  EXPECT_EQ(0, RunBoard(board).status);
  return board.calls();
}

TEST(BoardGroupsOnTheFake, AKillAfterAnyCallLeavesEveryListingWholeAndTheNextRunFinishes) {
  for (const BoardForm& form : EveryBoardForm()) {
    WritesIn writes(form.writes);
    const int calls = CallsOfABoardRun(form);
    for (int call = 1; call <= calls; ++call) {
      SCOPED_TRACE(testing::Message() << FormName(form) << ", killed after call " << call);
      FakeFileCalls board = FakeBoard(form);
      board.KillAfterCall(call);
      RunBoard(board);
      ExpectEveryListingConsistent(board);
      ExpectTheNextRunFinishes(board);
    }
  }
}

// Whether the report tells that `listing` failed: on a line of its own, or
// named on the line of the listings that failed alike after the first.
bool ToldFailed(const std::string& said, const std::string& listing) {
  const std::string others = "; the same for ";
  for (const std::string& line : LinesOf(said)) {
    if (line.starts_with("dabrin: " + listing + ": ")) return true;
    const std::size_t at = line.find(others);
    if (!line.starts_with("dabrin: ") || at == std::string::npos) continue;
    std::string named = ", " + line.substr(at + others.size()) + ",";
    for (std::size_t and_at; (and_at = named.find(" and ")) != std::string::npos;)
      named.replace(and_at, 5, ", ");
    if (named.find(", " + listing + ",") != std::string::npos) return true;
  }
  return false;
}

// A failing call fails its listing alone, which is reported; the others of
// its group are replaced and reported. A call that fails the whole group
// (the sync of their directory) fails each listing, told on one line.
TEST(BoardGroupsOnTheFake, AFailingCallFailsItsListingAloneAndIsReported) {
  for (const BoardForm& form : EveryBoardForm()) {
    WritesIn writes(form.writes);
    const int calls = CallsOfABoardRun(form);
    for (const int error : {EIO, ENOSPC}) {
      for (int call = 1; call <= calls; ++call) {
        SCOPED_TRACE(testing::Message()
                     << FormName(form) << ", call " << call << " failing with errno " << error);
        FakeFileCalls board = FakeBoard(form);
        board.FailCall(call, error);
        const BoardEnd end = RunBoard(board);
        ExpectEveryListingConsistent(board);
        for (const std::string& listing : kFakeListings) {
          const bool replaced =
              end.said.find(listing + ": 2 lines, 1 ZIP entry, 1 date change; replaced") !=
              std::string::npos;
          const bool failed = ToldFailed(end.said, listing);
          EXPECT_NE(replaced, failed) << listing << "\n" << end.said;
          if (replaced) {
            EXPECT_EQ(kNewListing, board.Contents(listing)) << listing;
          }
        }
        ExpectTheNextRunFinishes(board);
      }
    }
  }
}

// A call that fails a whole group alike (the sync of its directory) while
// another listing of the group is held: the group's failures are told on
// their one line before the run waits for the held one.
TEST(BoardGroupsOnTheFake, AGroupThatFailedAlikeIsToldBeforeTheWaitForAHeldListing) {
  const BoardForm form{WriteForm::Plain, true, true};
  WritesIn writes(form.writes);
  const auto board_with_l4_held = [&form] {
    FakeFileCalls board = FakeBoard(form);
    board.Write("L4", kOldListing);
    board.Hold("L4");
    return board;
  };
  UnattendedRun run;
  run.days = 14;
  run.listings = {"L1", "L2", "L3", "L4"};
  run.wait_seconds = 2;
  FakeFileCalls counted = board_with_l4_held();
  FakeHost counting;
  RunUnattendedOn(counted, run, counting);
  const int calls = counted.calls();
  int grouped_runs = 0;
  for (int call = 1; call <= calls; ++call) {
    SCOPED_TRACE(testing::Message() << "call " << call << " failing with EIO");
    FakeFileCalls board = board_with_l4_held();
    board.FailCall(call, EIO);
    StringOutput report, errors, diff;
    FakeHost waits;
    std::string told_at_the_wait;
    waits.OnSleep([&](std::chrono::milliseconds) {
      if (told_at_the_wait.empty()) told_at_the_wait = errors.str();
    });
    EXPECT_EQ(1, RunUnattended(run, waits, {report, errors, diff}, board));
    if (errors.str().find("; the same for L2 and L3\n") == std::string::npos) continue;
    ++grouped_runs;
    EXPECT_EQ(LinesOf(errors.str()).front() + "\n", told_at_the_wait) << errors.str();
    EXPECT_NE(std::string::npos, errors.str().find("dabrin: L4: Failed Attempt At Renaming it: "
                                                   "held by another program for 2 seconds\n"))
        << errors.str();
  }
  EXPECT_GT(grouped_runs, 0) << "no call failed the whole group";
}

// A stop at any look for one: each listing whole, and nothing written after
// it but a write the work file's thread had under way.
TEST(BoardGroupsOnTheFake, AStopAnywhereLeavesEveryListingWholeAndWritesNothingAfterIt) {
  for (const BoardForm& form : EveryBoardForm()) {
    WritesIn writes(form.writes);
    FakeFileCalls alone = FakeBoard(form);
    FakeHost counted;
    ASSERT_EQ(0, RunBoard(alone, counted).status);
    for (int check = 1; check <= counted.stop_checks(); ++check) {
      SCOPED_TRACE(testing::Message() << FormName(form) << ", a stop at look " << check);
      FakeFileCalls board = FakeBoard(form);
      NotedStops waits(board);
      waits.StopAtCheck(check);
      const BoardEnd end = RunBoard(board, waits);
      EXPECT_EQ(128 + 15, end.status) << end.said;
      ExpectEveryListingConsistent(board);
      const int written_after = board.calls_of("Write") - waits.writes_at_stop;
      EXPECT_LE(written_after, form.writes == WriteForm::Threaded ? 1 : 0);
      ExpectTheNextRunFinishes(board);
    }
  }
}

// Held listings wait without a descriptor of theirs open: at each of the
// run's waits it has no file open at all. Let go after two seconds, each is
// replaced; one whose work file another run took meanwhile fails as
// another run's, that run's work file left alone.
TEST(BoardGroupsOnTheFake, HeldListingsWaitWithNoFileOpen) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "a work file taken by another run" : "let go");
    FakeFileCalls board;
    UnattendedRun run;
    run.days = 14;
    run.wait_seconds = 5;
    for (int i = 1; i <= 40; ++i) {
      run.listings.push_back("L" + std::to_string(i));
      board.Write(run.listings.back(), kOldListing);
      board.Hold(run.listings.back());
    }
    FakeFileCalls other_run = board.AnotherProcess();
    std::optional<WorkFile> other_work;
    std::vector<int> open_at_waits;
    FakeHost waits;
    waits.OnSleep([&](std::chrono::milliseconds slept) {
      open_at_waits.push_back(board.open_files());
      if (slept == std::chrono::seconds(1) && taken) other_work.emplace(other_run, "L7.###");
      if (slept < std::chrono::seconds(2)) return;
      for (const std::string& listing : run.listings)
        board.Release(listing);
    });
    const UnattendedEnd end = RunUnattendedOn(board, run, waits);
    EXPECT_EQ(std::vector<int>(open_at_waits.size(), 0), open_at_waits);
    EXPECT_EQ(taken ? 1 : 0, end.status) << end.errors;
    EXPECT_EQ(taken ? "dabrin: L7: Another run of Dabrin is updating it\n" : "", end.errors);
    for (const std::string& listing : run.listings) {
      const bool replaced = !taken || listing != "L7";
      EXPECT_EQ(replaced ? kNewListing : kOldListing, board.Contents(listing)) << listing;
    }
    EXPECT_EQ(taken, board.Exists("L7.###"));
  }
}

}  // namespace
}  // namespace dabrin
