// The replacement against the board's own writes, in process on the fake
// file calls: a writer that locks the listing to append an upload, and the
// causes a failed replacement names.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>

#include "listing/byte_stream.h"
#include "run/board/unattended_run.h"
#include "run/dialogue/dialogue.h"
#include "screen/screen.h"
#include "support/fake_clock.h"
#include "support/fake_console.h"
#include "support/fake_file_calls.h"
#include "support/string_output.h"
#include "support/unattended_on_fake.h"
#include "support/write_forms.h"

namespace dabrin {
namespace {

const std::string kOld =
    "ARJ241A.ZIP     243201 07-12-93 ARJ 2.41a archiver. Last revision date in archive: "
    "06-30-1993\r\n";
const std::string kNew = "ARJ241A.ZIP     243201 06-30-93 ARJ 2.41a archiver.\r\n";
// Uploaded today: the pass copies it as it stands.
const std::string kUpload = "UPLOAD.ZIP          12 12-22-26 A caller's upload\r\n";

struct RunEnd {
  int status = -1;
  std::string errors;
};

RunEnd RunOn(FakeFileCalls& calls) {
  UnattendedRun run;
  run.days = 14;
  run.listings = {"DIR1"};
  run.wait_seconds = 5;
  const UnattendedEnd end = RunUnattendedOn(calls, run);
  return {end.status, end.errors};
}

// The dialogue on DIR1, which gives a writer a countdown's seconds.
RunEnd RunDialogueOn(FakeFileCalls& calls) {
  FixedClock clock;
  Screen screen;
  FakeConsole console(screen);
  console.Type("x14\r");
  RunEnd end;
  end.status = RunDialogue(screen, console, clock, calls, std::string("DIR1"));
  for (int row = 1; row <= kScreenRows; ++row)
    end.errors += screen.RowText(row) + "\n";
  return end;
}

// A board run and the dialogue: the first looks for late writers once for a
// group, the second at once.
const struct RunKind {
  const char* name;
  RunEnd (*run)(FakeFileCalls&);
} kRunKinds[] = {{"unattended", RunOn}, {"dialogue", RunDialogueOn}};

// How the file system lets the listing be replaced: its name exchanged with
// the work file's or the work file renamed over it, the backup a second name
// of the previous listing or a copy of it.
struct Replacing {
  bool exchange = true;
  bool links = true;
};

std::string ReplacingName(const Replacing& replacing) {
  return std::string(replacing.exchange ? "names exchanged" : "renamed") +
         (replacing.links ? ", backup linked" : ", backup copied");
}

FakeFileCalls Board(Replacing replacing = {}) {
  FakeFileCalls board;
  board.Write("DIR1", kOld);
  if (!replacing.exchange) board.RefuseExchange();
  if (!replacing.links) board.RefuseHardLinks();
  return board;
}

int CallsOfARun(const RunKind& kind, Replacing replacing) {
  FakeFileCalls board = Board(replacing);
  EXPECT_EQ(0, kind.run(board).status);
  return board.calls();
}

// The writer has the listing open and asks for its lock just before any call
// of the run: at once when nobody holds it, else as soon as the run lets it
// go, which may be after the rename, into the previous listing; let in, it
// writes at once, or only some calls of the run later, as a writer woken on
// a busy machine, holding no lock until then. Wherever it writes, its upload
// ends in the listing, never in the backup alone; in either run, with the
// work file written either way, however the file system lets the listing be
// replaced.
TEST(LockingWriter, AnUploadDuringTheRunAlwaysLandsInTheListing) {
  for (const RunKind& kind : kRunKinds) {
    for (const WriteForm form : kBothWriteForms) {
      for (const Replacing replacing : {Replacing{true, true}, Replacing{false, true},
                                        Replacing{true, false}, Replacing{false, false}}) {
        WritesIn writes(form);
        const int calls = CallsOfARun(kind, replacing);
        for (int call = 1; call <= calls; ++call) {
          for (const int delay : {0, 4}) {
            SCOPED_TRACE(testing::Message()
                         << kind.name << ", " << WriteFormName(form) << ", "
                         << ReplacingName(replacing) << ": the writer asks before call " << call
                         << " and writes " << delay << " calls after it is let in");
            FakeFileCalls board = Board(replacing);
            board.BeforeCall(call, [&] { board.WriterWaitsFor("DIR1", kUpload, delay); });
            const RunEnd end = kind.run(board);
            board.FinishWriters();
            EXPECT_EQ(0, end.status) << end.errors;
            EXPECT_EQ(kNew + kUpload, board.Contents("DIR1"));
            const std::string backup = board.Contents("DIR1.BAK");
            EXPECT_TRUE(backup == kOld || backup == kOld + kUpload) << backup;
            EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK"}), board.Names());
          }
        }
      }
    }
  }
}

// The writer asks for the lock just before any call of the run, and the run
// is killed after that call or any later one of its catch: wherever the
// writer then writes, the next run puts its upload in the listing, once;
// with the backup a second name of the previous listing, exchanged or
// renamed. (A copy of a backup never gets what the writer writes into the
// previous listing once the run is killed.)
TEST(LockingWriter, AfterAKillAtAnyCallTheNextRunPutsTheUploadInTheListing) {
  for (const Replacing replacing : {Replacing{true, true}, Replacing{false, true}}) {
    const int calls = CallsOfARun(kRunKinds[0], replacing);
    for (int call = 1; call <= calls; ++call) {
      FakeFileCalls counted = Board(replacing);
      counted.BeforeCall(call, [&] { counted.WriterWaitsFor("DIR1", kUpload); });
      RunOn(counted);
      for (int killed = call; killed <= counted.calls(); ++killed) {
        SCOPED_TRACE(testing::Message()
                     << ReplacingName(replacing) << ": the writer asks before call " << call
                     << ", the run is killed after call " << killed);
        FakeFileCalls board = Board(replacing);
        board.BeforeCall(call, [&] { board.WriterWaitsFor("DIR1", kUpload); });
        board.KillAfterCall(killed);
        RunOn(board);
        board.FinishWriters();
        FakeFileCalls next_run = board.AnotherProcess();
        const RunEnd next = RunOn(next_run);
        next_run.FinishWriters();
        EXPECT_EQ(0, next.status) << next.errors;
        EXPECT_EQ(kNew + kUpload, next_run.Contents("DIR1"));
      }
    }
  }
}

// The writer opens the listing and waits for its lock at the swap itself,
// after the run's last look, and then another program holds the new
// listing for longer than --wait: the run says where the upload is, with
// status 1, and the next run adds it, however the file system lets the
// listing be replaced. (A writer that comes before the last look makes the
// run give way.)
TEST(LockingWriter, AnUploadTheNewListingHadNoRoomForIsAddedByTheNextRun) {
  for (const Replacing replacing : {Replacing{true, true}, Replacing{false, true},
                                    Replacing{true, false}, Replacing{false, false}}) {
    SCOPED_TRACE(ReplacingName(replacing));
    FakeFileCalls board = Board(replacing);
    const std::function<void()> at_the_swap = [&] {
      board.WriterWaitsFor("DIR1", kUpload);
      board.Hold("DIR1");
    };
    // A copied backup takes its name by a rename of its own first.
    board.BeforeNext(
        "Renameat2",
        replacing.links ? at_the_swap : [&] { board.BeforeNext("Renameat2", at_the_swap); });
    const RunEnd end = RunOn(board);
    board.FinishWriters();
    EXPECT_EQ(1, end.status);
    EXPECT_EQ(
        "dabrin: DIR1: held by another program after its replacement; the late upload in "
        "DIR1.BAK is added by the next run\n",
        end.errors);
    EXPECT_EQ(kNew, board.Contents("DIR1"));
    EXPECT_EQ(kOld + kUpload, board.Contents("DIR1.BAK"));
    board.Release("DIR1");
    FakeFileCalls next_run = board.AnotherProcess();
    const RunEnd next = RunOn(next_run);
    EXPECT_EQ(0, next.status);
    EXPECT_EQ("dabrin: DIR1: 1 late upload from DIR1.BAK added\n", next.errors);
    EXPECT_EQ(kNew + kUpload, next_run.Contents("DIR1"));
    FakeFileCalls third_run = next_run.AnotherProcess();
    EXPECT_EQ("", RunOn(third_run).errors);
    EXPECT_EQ(kNew + kUpload, third_run.Contents("DIR1"));
  }
}

// A writer queued at the swap, let in by the run but slow to write, and a
// stop at any of the run's looks for one: once the listing is replaced, the
// run adds the upload before it ends, whenever the stop came; the next run
// leaves it there once. (A run stopped before its swap queued no writer.)
TEST(LockingWriter, AStopAfterTheSwapIsAnsweredOnceTheUploadIsAdded) {
  bool queued = false;
  const auto queue_at_the_swap = [&queued](FakeFileCalls& board) {
    queued = false;
    board.BeforeNext("Renameat2", [&board, &queued] {
      board.WriterWaitsFor("DIR1", kUpload, 4);
      queued = true;
    });
  };
  UnattendedRun run;
  run.days = 14;
  run.listings = {"DIR1"};
  FakeFileCalls counted = Board();
  queue_at_the_swap(counted);
  FakeHost counting;
  ASSERT_EQ(0, RunUnattendedOn(counted, run, counting).status);
  for (int check = 1; check <= counting.stop_checks(); ++check) {
    SCOPED_TRACE(testing::Message() << "a stop at look " << check);
    FakeFileCalls board = Board();
    queue_at_the_swap(board);
    FakeHost host;
    host.StopAtCheck(check);
    const UnattendedEnd end = RunUnattendedOn(board, run, host);
    board.FinishWriters();
    EXPECT_TRUE(end.status == 0 || end.status == 128 + 15) << end.errors;
    const std::string upload = queued ? kUpload : "";
    const std::string listing = board.Contents("DIR1");
    EXPECT_TRUE(listing == kOld || listing == kNew + upload) << listing;
    FakeFileCalls next_run = board.AnotherProcess();
    EXPECT_EQ(0, RunOn(next_run).status);
    EXPECT_EQ(kNew + upload, next_run.Contents("DIR1"));
  }
}

// An upload an earlier run left in the backup, and another program holding
// the listing when the run comes to add it: the listing waits in the --wait
// queue like any held listing, and is replaced, with the upload, once let
// go; held past the wait, it fails as held, the upload still in the backup.
TEST(LockingWriter, AnUploadLeftInTheBackupWaitsForAHeldListing) {
  for (const bool let_go : {true, false}) {
    SCOPED_TRACE(let_go ? "let go after 2 seconds" : "held throughout");
    FakeFileCalls board = Board();
    board.Write("DIR1.BAK", kOld + kUpload);
    const FileIdentity listing = board.IdentityOf("DIR1");
    ASSERT_EQ(
        0, board.SetAttribute("DIR1.BAK", "user.dabrin.swap",
                              std::to_string(kOld.size()) + " " + std::to_string(listing.device) +
                                  " " + std::to_string(listing.inode)));
    board.Hold("DIR1");
    FakeHost host;
    host.OnSleep([&](std::chrono::milliseconds slept) {
      if (let_go && slept >= std::chrono::seconds(2)) board.Release("DIR1");
    });
    UnattendedRun run;
    run.days = 14;
    run.listings = {"DIR1"};
    run.wait_seconds = 5;
    const UnattendedEnd end = RunUnattendedOn(board, run, host);
    if (let_go) {
      EXPECT_EQ(0, end.status) << end.errors;
      EXPECT_EQ("dabrin: DIR1: 1 late upload from DIR1.BAK added\n", end.errors);
      EXPECT_EQ(kNew + kUpload, board.Contents("DIR1"));
      EXPECT_EQ(kOld + kUpload, board.Contents("DIR1.BAK"));
    } else {
      EXPECT_EQ(1, end.status);
      EXPECT_EQ(
          "dabrin: DIR1: Failed Attempt At Renaming it: held by another program for 5 seconds\n",
          end.errors);
      EXPECT_EQ(kOld, board.Contents("DIR1"));
      EXPECT_EQ(kOld + kUpload, board.Contents("DIR1.BAK"));
    }
  }
}

// What the backup holds past its recorded size is added only where the
// record names the listing as it stands and is whole: a record damaged, cut
// short or set by hand, one that names another file, or a backup that is a
// second name of the listing adds nothing.
TEST(LockingWriter, OnlyARecordOfTheListingsOwnSwapAddsWhatTheBackupHoldsPastIt) {
  const std::string size = std::to_string(kOld.size());
  const struct {
    const char* what;
    // The record's value, with %ID for the listing's device and inode.
    std::string record;
    bool backup_is_listing;
    bool added;
  } cases[] = {
      {"the listing's own swap", size + " %ID", false, true},
      {"the listing's own swap, an append to it begun", size + " %ID 9999 " + size + "0", false,
       true},
      {"another file's swap", size + " 1 2", false, false},
      {"a record cut short", size + " 1", false, false},
      {"a record with more to it", size + " %ID x", false, false},
      {"an append that ends before it begins", size + " %ID 10 3", false, false},
      {"no number", "%ID", false, false},
      {"the backup is the listing", size + " %ID", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileCalls board = Board();
    if (c.backup_is_listing) {
      ASSERT_EQ(0, board.Link("DIR1", "DIR1.BAK"));
      board.Write("DIR1", kOld + kUpload);
    } else {
      board.Write("DIR1.BAK", kOld + kUpload);
    }
    const FileIdentity listing = board.IdentityOf("DIR1");
    std::string record = c.record;
    const std::size_t id = record.find("%ID");
    if (id != std::string::npos)
      record.replace(id, 3, std::to_string(listing.device) + " " + std::to_string(listing.inode));
    ASSERT_EQ(0, board.SetAttribute("DIR1.BAK", "user.dabrin.swap", record));
    const RunEnd end = RunOn(board);
    EXPECT_EQ(0, end.status) << end.errors;
    const std::string listed = c.backup_is_listing ? kNew + kUpload : kNew;
    EXPECT_EQ(c.added ? kNew + kUpload : listed, board.Contents("DIR1"));
    EXPECT_EQ(c.added, end.errors.find("late upload") != std::string::npos) << end.errors;
  }
}

// Two conferences share one listing under two names, both named in the run;
// the writer uploads through the second name, just before any call of the
// run. Whenever it comes, its upload lands in the listing both names lead
// to, never in the previous listing alone.
TEST(LockingWriter, AnUploadThroughASecondNameLandsInTheListing) {
  auto shared_board = [] {
    FakeFileCalls board;
    board.MakeDirectory("C1");
    board.MakeDirectory("C2");
    board.Write("C1/DIR1", kOld);
    EXPECT_EQ(0, board.Link("C1/DIR1", "C2/DIR1"));
    return board;
  };
  UnattendedRun run;
  run.days = 14;
  run.listings = {"C1/DIR1", "C2/DIR1"};
  run.wait_seconds = 5;
  FakeFileCalls counted = shared_board();
  const int before_the_run = counted.calls();
  ASSERT_EQ(0, RunUnattendedOn(counted, run).status);
  for (int call = 1; call <= counted.calls() - before_the_run; ++call) {
    for (const int delay : {0, 4}) {
      SCOPED_TRACE(testing::Message() << "the writer asks before call " << call << " and writes "
                                      << delay << " calls after it is let in");
      FakeFileCalls board = shared_board();
      board.BeforeCall(call, [&] { board.WriterWaitsFor("C2/DIR1", kUpload, delay); });
      const UnattendedEnd end = RunUnattendedOn(board, run);
      board.FinishWriters();
      EXPECT_EQ(0, end.status) << end.errors;
      EXPECT_EQ(kNew + kUpload, board.Contents("C1/DIR1"));
      EXPECT_EQ(board.IdentityOf("C1/DIR1").inode, board.IdentityOf("C2/DIR1").inode);
    }
  }
}

// A writer that takes no lock, as a board under a DOS emulator writes: it
// opens the listing just before any call of the run, takes the end the file
// has then, and writes its upload there a few calls later. Its open breaks
// the run's lease and waits until the lease is given up; the run gives way,
// and the upload lands once and whole in the listing, whether the run then
// replaces it or leaves it as it was, held.
TEST(WriterTakingNoLock, AnUploadLandsOnceAndWholeWheneverItOpens) {
  for (const RunKind& kind : kRunKinds) {
    for (const Replacing replacing : {Replacing{true, true}, Replacing{false, false}}) {
      const int calls = CallsOfARun(kind, replacing);
      for (int call = 1; call <= calls; ++call) {
        for (const int delay : {0, 2, 7}) {
          SCOPED_TRACE(testing::Message() << kind.name << ", " << ReplacingName(replacing)
                                          << ": the writer opens before call " << call
                                          << " and writes " << delay << " calls later");
          FakeFileCalls board = Board(replacing);
          board.BeforeCall(call, [&] { board.StaleEndWriter("DIR1", kUpload, 0, delay); });
          const RunEnd end = kind.run(board);
          board.FinishWriters();
          const std::string listing = board.Contents("DIR1");
          if (end.status == 0) {
            EXPECT_EQ(kNew + kUpload, listing) << end.errors;
          } else {
            EXPECT_EQ(kOld + kUpload, listing) << end.errors;
          }
          const std::string backup = board.Contents("DIR1.BAK");
          EXPECT_TRUE(backup == kOld || backup == kOld + kUpload || backup.empty()) << backup;
        }
      }
    }
  }
}

// A program that keeps the listing open for writing may write into it at
// any moment: the listing is held for as long as the run waits, then left
// as it was, with the cause.
TEST(WriterTakingNoLock, AListingKeptOpenForWritingIsHeldNotReplaced) {
  FakeFileCalls board = Board();
  board.OpenForWritingElsewhere("DIR1");
  const RunEnd end = RunOn(board);
  EXPECT_EQ(1, end.status);
  EXPECT_NE(std::string::npos,
            end.errors.find("dabrin: DIR1: open for writing by another program; not replaced\n"))
      << end.errors;
  EXPECT_EQ(kOld, board.Contents("DIR1"));
  EXPECT_EQ((std::set<std::string>{"DIR1"}), board.Names());
}

// Where the system grants no lease (NFS, another user's listing), the run
// replaces as before and says once what it cannot see.
TEST(WriterTakingNoLock, WithoutLeasesTheRunSaysSoOnce) {
  FakeFileCalls board = Board();
  board.Write("DIR2", kOld);
  board.RefuseLeases();
  UnattendedRun run;
  run.days = 14;
  run.listings = {"DIR1", "DIR2"};
  const UnattendedEnd end = RunUnattendedOn(board, run);
  EXPECT_EQ(0, end.status) << end.errors;
  EXPECT_EQ(kNew, board.Contents("DIR2"));
  const std::string said = "no lease on DIR1 here";
  const std::size_t first = end.errors.find(said);
  EXPECT_NE(std::string::npos, first) << end.errors;
  EXPECT_EQ(std::string::npos, end.errors.find(said, first + 1)) << end.errors;
}

// A writer that changes the listing during each of a commit's passes is
// busy for a moment: the listing waits as a held one does, and is replaced
// with every change once the writer is done, or left as it was, with the
// cause, once the wait is over.
TEST(ListingKeptChanging, WaitsAsAHeldListingDoes) {
  for (const bool done_in_time : {true, false}) {
    SCOPED_TRACE(done_in_time ? "the writer is done within the wait" : "it goes on");
    FakeFileCalls board = Board();
    std::string listing = kOld;
    int changes = 0;
    std::function<void()> change = [&] {
      listing += kUpload;
      board.Write("DIR1", listing);
      if (++changes < (done_in_time ? 3 : 100)) board.BeforeNext("Read", change);
    };
    board.BeforeNext("Read", change);
    UnattendedRun run;
    run.days = 14;
    run.listings = {"DIR1"};
    run.wait_seconds = 5;
    const UnattendedEnd end = RunUnattendedOn(board, run);
    if (done_in_time) {
      EXPECT_EQ(0, end.status) << end.errors;
      EXPECT_EQ(kNew + kUpload + kUpload + kUpload, board.Contents("DIR1"));
    } else {
      EXPECT_EQ(1, end.status);
      EXPECT_NE(std::string::npos, end.errors.find("it changed during each of 3 passes"))
          << end.errors;
      EXPECT_EQ(listing, board.Contents("DIR1"));
    }
  }
}

TEST(ReplacementCauses, AFailureNamesWhatFailed) {
  const struct {
    const char* what;
    void (*arrange)(FakeFileCalls&);
    const char* error;
  } cases[] = {
      {"a full disk during the backup's copy",
       [](FakeFileCalls& board) {
         board.RefuseHardLinks();
         board.BeforeNext("Open", [&board] { board.FailNext("Write", ENOSPC); });
       },
       "dabrin: DIR1: Failed Attempt At Renaming it: Disk full while copying it to "
       "DIR1.BAK.###.part\n"},
      {"another user's new backup",
       [](FakeFileCalls& board) {
         board.Write("DIR1.BAK.###", "someone else's file\r\n");
         board.Own("DIR1.BAK.###", 1000);
         board.Protect("DIR1.BAK.###");
       },
       "dabrin: DIR1: Failed Attempt At Renaming it: DIR1.BAK.###: left by another user; "
       "remove it\n"},
      {"another user's work file",
       [](FakeFileCalls& board) {
         board.Write("DIR1.###", "someone else's file\r\n");
         board.Own("DIR1.###", 1000);
         board.Protect("DIR1.###");
       },
       "dabrin: DIR1: DIR1.###: left by another user; remove it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileCalls board = Board();
    c.arrange(board);
    const RunEnd end = RunOn(board);
    EXPECT_EQ(1, end.status);
    EXPECT_EQ(c.error, end.errors);
    EXPECT_EQ(kOld, board.Contents("DIR1"));
    EXPECT_FALSE(board.Exists("DIR1.BAK"));
    EXPECT_FALSE(board.Exists("DIR1.BAK.###.part"));
  }
}

}  // namespace
}  // namespace dabrin
