// Two runs of one listing at once, in process: the second run (the nightly
// event, say, or a sysop's dialogue) starts just before each file call of
// the first and runs to its end there, or is killed after any call of its
// own. Each pair must end with one replacement and one run turned away, or
// with two runs one after the other and nothing lost; never a listing
// without its backup.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/listing_file_locks.h"
#include "run/board/unattended_run.h"
#include "run/dialogue/dialogue.h"
#include "run/update/listing_update.h"
#include "screen/screen.h"
#include "support/fake_clock.h"
#include "support/fake_console.h"
#include "support/fake_file_calls.h"
#include "support/string_output.h"
#include "support/taking_turns.h"
#include "support/write_forms.h"

namespace dabrin {
namespace {

const std::string kYesterday = "YESTERDAY.ZIP  the backup of yesterday's run\r\n";
// Two entries re-dated from their notes, one only re-wrapped, and a header.
const std::string kOld =
    "                     Utilities\r\n"
    "ARJ241A.ZIP     243201 07-12-93 ARJ 2.41a archiver. Last revision date in archive: "
    "06-30-1993\r\n"
    "LHA255B.ZIP      70117 01-20-94 LHA 2.55b. 14 files - New:01/15/94\r\n"
    "PKZ204G.ZIP     202574 02-01-93 PKZIP    2.04g\r\n";
const std::string kNew =
    "                     Utilities\r\n"
    "ARJ241A.ZIP     243201 06-30-93 ARJ 2.41a archiver.\r\n"
    "LHA255B.ZIP      70117 01-15-94 LHA 2.55b.\r\n"
    "PKZ204G.ZIP     202574 02-01-93 PKZIP    2.04g\r\n";
const std::string kAnotherRun = "Another run of Dabrin is updating DIR1";
const std::string kAnotherRunLogged = "dabrin: DIR1: Another run of Dabrin is updating it";

enum class RunKind { Dialogue, Unattended };

const char* KindName(RunKind kind) {
  return kind == RunKind::Dialogue ? "dialogue" : "unattended";
}

struct RunEnd {
  int status = -1;
  // The last screen, or what the run logged.
  std::string said;
  bool killed = false;
};

std::string ScreenText(const Screen& screen) {
  std::string text;
  for (int row = 1; row <= kScreenRows; ++row)
    text += screen.RowText(row) + "\n";
  return text;
}

// A run on dabrin.cfg's listing. `on_wait` runs at each second the run
// waits for a held listing; a dialogue gives up after a hundred of them.
RunEnd RunOnce(
    RunKind kind, FakeFileCalls& calls, const std::function<void()>& on_wait = [] {}) {
  FixedClock clock({"12-24-2026"});
  RunEnd end;
  if (kind == RunKind::Dialogue) {
    Screen screen;
    FakeConsole console(screen);
    console.Type("x14\r");
    console.OnSecond([&](int) { on_wait(); });
    console.KeyDuringSecond(100);
    end.status = RunDialogue(screen, console, clock, calls);
    end.said = ScreenText(screen);
  } else {
    UnattendedRun run;
    run.days = 14;
    StringOutput report, errors, diff;
    FakeHost host({"12-24-2026"});
    host.OnSleep([&](std::chrono::milliseconds) { on_wait(); });
    end.status = RunUnattended(run, host, {report, errors, diff}, calls);
    end.said = report.str() + errors.str();
  }
  end.killed = calls.killed();
  return end;
}

FakeFileCalls Board(bool exchange) {
  FakeFileCalls board;
  board.Write("dabrin.cfg", "DIR1\r\n");
  board.Write("DIR1", kOld);
  board.Write("DIR1.BAK", kYesterday);
  if (!exchange) board.RefuseExchange();
  return board;
}

bool TurnedAway(const RunEnd& end) {
  return end.status == 1 && (end.said.find(kAnotherRun) != std::string::npos ||
                             end.said.find(kAnotherRunLogged) != std::string::npos);
}

std::string Describe(const RunEnd& end) {
  if (end.killed) return "killed";
  return "status " + std::to_string(end.status) + "\n" + end.said;
}

// After any two runs: a complete listing, old or new, and a backup that is
// yesterday's or the old listing (kept aside, where a run was killed between
// its two renames).
void ExpectConsistent(const FakeFileCalls& board) {
  const std::string listing = board.Contents("DIR1");
  ASSERT_TRUE(listing == kOld || listing == kNew) << listing;
  const std::string backup = board.Contents("DIR1.BAK");
  if (listing == kOld) {
    EXPECT_TRUE(backup == kYesterday || backup == kOld) << backup;
  } else {
    const std::string aside = board.Contents("DIR1.BAK.###");
    EXPECT_TRUE(backup == kOld || (backup == kYesterday && aside == kOld))
        << "the listing was replaced without its backup: " << backup;
  }
}

// Two runs that both ended: one replaced the listing and one was turned away,
// or they ran one after the other.
void ExpectOneReplacement(const FakeFileCalls& board, const RunEnd& first, const RunEnd& second) {
  const bool one_turned_away =
      (first.status == 0 && TurnedAway(second)) || (second.status == 0 && TurnedAway(first));
  const bool one_after_the_other = first.status == 0 && second.status == 0;
  EXPECT_TRUE(one_turned_away || one_after_the_other)
      << "first run: " << Describe(first) << "\nsecond run: " << Describe(second);
  EXPECT_EQ(kNew, board.Contents("DIR1"));
  // A run after the replacement finds the listing re-dated and leaves it.
  EXPECT_EQ(kOld, board.Contents("DIR1.BAK"));
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), board.Names());
}

// The file calls a run makes alone on a fresh board.
int CallsOfARun(RunKind kind, bool exchange) {
  FakeFileCalls board = Board(exchange);
  const RunEnd end = RunOnce(kind, board);
  EXPECT_EQ(0, end.status) << Describe(end);
  EXPECT_EQ(kNew, board.Contents("DIR1"));
  return board.calls();
}

struct KindPair {
  RunKind first;
  RunKind second;
};

const KindPair kPairs[] = {{RunKind::Unattended, RunKind::Unattended},
                           {RunKind::Dialogue, RunKind::Unattended},
                           {RunKind::Unattended, RunKind::Dialogue},
                           {RunKind::Dialogue, RunKind::Dialogue}};

// Every form a run may take: its work file written from the pass's thread
// or on one of its own, its name exchanged with the listing's or renamed
// over it.
struct RunForm {
  WriteForm writes;
  bool exchange;
};

const RunForm kRunForms[] = {{WriteForm::Plain, true},
                             {WriteForm::Threaded, true},
                             {WriteForm::Plain, false},
                             {WriteForm::Threaded, false}};

std::string Describe(const RunForm& form, const KindPair& pair) {
  return std::string(WriteFormName(form.writes)) +
         (form.exchange ? ", names exchanged: " : ", renamed: ") + KindName(pair.first) +
         " run, then a " + KindName(pair.second) + " run";
}

void SecondStartedBeforeEachCall(const RunForm& form, const KindPair& pair) {
  const int calls = CallsOfARun(pair.first, form.exchange);
  for (int call = 1; call <= calls + 1; ++call) {
    SCOPED_TRACE(testing::Message() << Describe(form, pair) << " before its call " << call);
    FakeFileCalls first_calls = Board(form.exchange);
    FakeFileCalls second_calls = first_calls.AnotherProcess();
    std::optional<RunEnd> second;
    TakingTurns turns;
    first_calls.BeforeCall(call, [&] {
      turns.StartSecond(
          [&] { second = RunOnce(pair.second, second_calls, [&] { turns.SecondWaits(); }); });
    });
    const RunEnd first = RunOnce(pair.first, first_calls);
    turns.FirstEnded();
    if (!second) second = RunOnce(pair.second, second_calls);
    ExpectOneReplacement(first_calls, first, *second);
    EXPECT_EQ(0, first_calls.open_files());
    EXPECT_EQ(0, second_calls.open_files());
  }
}

TEST(TwoRuns, ASecondRunStartedBeforeAnyCallOfTheFirstIsTurnedAwayOrRunsBeforeIt) {
  for (const RunForm& form : kRunForms) {
    WritesIn writes(form.writes);
    for (const KindPair& pair : kPairs)
      SecondStartedBeforeEachCall(form, pair);
  }
}

// The second run is killed after one of its calls, while the first stands
// before one of its own; then the first goes on, and a third run later
// finishes what is left. Before the first run's claim of the work file, in
// its pass, before its rename and at its end.
void SecondKilledAfterEachCall(const RunForm& form, const KindPair& pair) {
  const int first_calls_alone = CallsOfARun(pair.first, form.exchange);
  const int second_calls_alone = CallsOfARun(pair.second, form.exchange);
  for (int call : {1, first_calls_alone / 3, 2 * first_calls_alone / 3, first_calls_alone}) {
    for (int kill = 1; kill <= second_calls_alone; ++kill) {
      SCOPED_TRACE(testing::Message() << Describe(form, pair) << " killed after its call " << kill
                                      << " before call " << call);
      FakeFileCalls first_calls = Board(form.exchange);
      FakeFileCalls second_calls = first_calls.AnotherProcess();
      second_calls.KillAfterCall(kill);
      TakingTurns turns;
      first_calls.BeforeCall(call, [&] {
        turns.StartSecond(
            [&] { RunOnce(pair.second, second_calls, [&] { turns.SecondWaits(); }); });
      });
      const RunEnd first = RunOnce(pair.first, first_calls);
      turns.FirstEnded();
      ExpectConsistent(first_calls);
      EXPECT_TRUE(first.status == 0 || TurnedAway(first)) << Describe(first);
      FakeFileCalls third_calls = first_calls.AnotherProcess();
      const RunEnd third = RunOnce(RunKind::Unattended, third_calls);
      EXPECT_EQ(0, third.status) << Describe(third);
      EXPECT_EQ(kNew, third_calls.Contents("DIR1"));
      EXPECT_EQ(kOld, third_calls.Contents("DIR1.BAK"));
      EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), third_calls.Names());
    }
  }
}

TEST(TwoRuns, ASecondRunKilledAnywhereLeavesTheListingWholeAndTheNextRunFinishes) {
  for (const RunForm& form : kRunForms) {
    WritesIn writes(form.writes);
    for (const KindPair& pair : kPairs)
      SecondKilledAfterEachCall(form, pair);
  }
}

// Two conferences share one listing, C1/DIR1 and C2/DIR1 (hard links), and
// two runs are each given both names, in opposite orders: the second starts
// before each call of the first. One replaces the listing, and the other is
// turned away or finds it re-dated; the names stay one file.
FakeFileCalls SharedBoard() {
  FakeFileCalls board;
  board.KeepLocksIn("locks");
  board.MakeDirectory("C1");
  board.MakeDirectory("C2");
  board.Write("C1/DIR1", kOld);
  EXPECT_EQ(0, board.Link("C1/DIR1", "C2/DIR1"));
  return board;
}

RunEnd RunOverNames(
    FakeFileCalls& calls, const std::vector<std::string>& names,
    const std::function<void()>& on_wait = [] {}) {
  UnattendedRun run;
  run.days = 14;
  run.listings = names;
  StringOutput report, errors, diff;
  FakeHost host({"12-24-2026"});
  host.OnSleep([&](std::chrono::milliseconds) { on_wait(); });
  RunEnd end;
  end.status = RunUnattended(run, host, {report, errors, diff}, calls);
  end.said = report.str() + errors.str();
  return end;
}

int Replacements(const RunEnd& end) {
  int replaced = 0;
  for (std::size_t at = end.said.find("; replaced, backup"); at != std::string::npos;
       at = end.said.find("; replaced, backup", at + 1))
    ++replaced;
  return replaced;
}

bool TurnedAwayFromTheSharedListing(const RunEnd& end) {
  return end.status == 1 &&
         end.said.find(": Another run of Dabrin is updating it") != std::string::npos;
}

void ExpectOneSharedReplacement(const FakeFileCalls& board, const RunEnd& first,
                                const RunEnd& second) {
  const std::string runs = "first run: " + Describe(first) + "\nsecond run: " + Describe(second);
  EXPECT_EQ(1, Replacements(first) + Replacements(second)) << runs;
  const bool one_turned_away = (first.status == 0 && TurnedAwayFromTheSharedListing(second)) ||
                               (second.status == 0 && TurnedAwayFromTheSharedListing(first));
  EXPECT_TRUE(one_turned_away || (first.status == 0 && second.status == 0)) << runs;
  EXPECT_EQ(kNew, board.Contents("C1/DIR1"));
  EXPECT_EQ(board.IdentityOf("C1/DIR1").inode, board.IdentityOf("C2/DIR1").inode)
      << "the names were split into two files\n"
      << runs;
  const std::string backup = board.Exists("C1/DIR1.BAK") ? "C1/DIR1.BAK" : "C2/DIR1.BAK";
  EXPECT_EQ(kOld, board.Contents(backup));
  EXPECT_EQ((std::set<std::string>{"C1/DIR1", "C2/DIR1", backup}), board.Names()) << runs;
}

TEST(TwoRuns, OverBothNamesOfASharedListingInOppositeOrdersOneReplacesItAsOneFile) {
  const std::vector<std::string> first_names = {"C1/DIR1", "C2/DIR1"};
  const std::vector<std::string> second_names = {"C2/DIR1", "C1/DIR1"};
  int calls_alone = 0;
  {
    FakeFileCalls board = SharedBoard();
    EXPECT_EQ(0, RunOverNames(board, first_names).status);
    calls_alone = board.calls();
  }
  for (int call = 1; call <= calls_alone + 1; ++call) {
    SCOPED_TRACE("the second run started before call " + std::to_string(call));
    FakeFileCalls first_calls = SharedBoard();
    FakeFileCalls second_calls = first_calls.AnotherProcess();
    std::optional<RunEnd> second;
    TakingTurns turns;
    first_calls.BeforeCall(call, [&] {
      turns.StartSecond(
          [&] { second = RunOverNames(second_calls, second_names, [&] { turns.SecondWaits(); }); });
    });
    const RunEnd first = RunOverNames(first_calls, first_names);
    turns.FirstEnded();
    if (!second) second = RunOverNames(second_calls, second_names);
    ExpectOneSharedReplacement(first_calls, first, *second);
    EXPECT_EQ(0, first_calls.open_files());
    EXPECT_EQ(0, second_calls.open_files());
  }
}

class NoDisplay : public CounterDisplay {
 public:
  void ShowCounter(Counter, std::int64_t) override {}
};

// Another program puts a new file in the listing's place between the claim
// and the pass, and another run is at work on that file: the pass locks the
// file it reads, and so this run is turned away before it writes anything.
TEST(TwoRuns, ThePassLocksTheFileItReadsWhereTheListingWasReplacedSinceTheClaim) {
  FakeFileCalls calls = SharedBoard();
  NoDisplay display;
  Stepped<ClaimedListing> claimed = ClaimedListing::Claim(
      {calls, display, [] {}}, {"C1/DIR1", "C1/DIR1", CutoffDay("12-24-2026", 14)});
  ASSERT_TRUE(claimed);
  FakeFileCalls other = calls.AnotherProcess();
  other.Write("C1/DIR1.new", kOld);
  ASSERT_EQ(0, other.Rename("C1/DIR1.new", "C1/DIR1"));
  ListingFileLocks others_lock(other);
  others_lock.Cover(calls.IdentityOf("C1/DIR1"));
  Stepped<PassedListing> passed = std::move(*claimed.state).Pass();
  ASSERT_FALSE(passed);
  EXPECT_EQ("Another run of Dabrin is updating C1/DIR1", passed.failure.text);
  claimed.state.reset();
  EXPECT_FALSE(calls.Exists("C1/DIR1.###"));
}

// Another program puts a new listing in place of the one a run has passed:
// the run reads the new one, and gives up the lock of the old one, whose
// inode, kept by no name, may go to another listing whose run must not be
// turned away.
TEST(TwoRuns, ALockIsGivenUpWithTheFileAnotherProgramReplaced) {
  FakeFileCalls calls;
  calls.KeepLocksIn("locks");
  calls.Write("DIR1", kOld);
  const FileIdentity first = calls.IdentityOf("DIR1");
  NoDisplay display;
  Stepped<ClaimedListing> claimed =
      ClaimedListing::Claim({calls, display, [] {}}, {"DIR1", "DIR1", CutoffDay("12-24-2026", 14)});
  ASSERT_TRUE(claimed);
  Stepped<PassedListing> passed = std::move(*claimed.state).Pass();
  ASSERT_TRUE(passed);
  FakeFileCalls other = calls.AnotherProcess();
  other.Write("DIR1.new", kOld + kYesterday);
  ASSERT_EQ(0, other.Rename("DIR1.new", "DIR1"));
  Committed committed = std::move(*passed.state).Commit(nullptr);
  ASSERT_EQ(UpdateOutcome::Replaced, committed.outcome);
  ListingFileLocks another_run(other);
  EXPECT_NO_THROW(another_run.Cover(first));
  EXPECT_THROW(another_run.Cover(calls.IdentityOf("DIR1.BAK")), WorkFileHeld);
}

}  // namespace
}  // namespace dabrin
