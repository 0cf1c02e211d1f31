// dabrin run unattended, as a nightly event runs it: the real binary with
// options, no terminal (except where the progress line is the subject), its
// standard output, standard error and exit status read back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/dabrin_command.h"
#include "support/dabrin_dialogue.h"
#include "support/file_call_library.h"
#include "support/file_locks.h"
#include "support/pty_session.h"
#include "support/scratch_files.h"
#include "support/screen_texts.h"
#include "support/test_board.h"
#include "support/waiting.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Runs the real command on throw-away boards and holds its exit status, its two output streams and
// the files it leaves to exact expected values. The helpers build listing text, directory-list
// records and boards; a test then starts the run, waits for its end, and only afterwards reads the
// files back. Where nothing may change, a snapshot taken after the setup is compared with one
// taken after the run. Tests of waiting hold a lock on a listing from this process, so the lock
// object has to outlive the part of the run it is meant to block.
const std::string kYesterdaysBackup = "DIR1 as it was yesterday\r\n";

// An entry line: name from column 1, size ending in column 23, the date
// column 24-31, a blank, the description from column 33.
std::string Entry(const std::string& name, const std::string& date,
                  const std::string& description) {
  // The columns add up as 12 for the name, 11 for the size field (six blanks and 12345), 8 for the
  // date, then one blank. The date must therefore be exactly 8 characters, which is why the
  // shorter marks are passed with trailing blanks, as in "ARCHIVE ". A name longer than 12
  // characters would be cut by the resize.
  std::string line = name;
  line.resize(12, ' ');
  return line + "      12345" + date + " " + description + "\r\n";
}

std::string Continuation(const std::string& text) {
  // The 31 blanks put the bar in column 32, the blank column of an entry line, so the text starts
  // in column 34.
  return std::string(31, ' ') + "| " + text + "\r\n";
}

// Listing and backup times a day back, so that a rewrite would show.
void AgeFiles(const fs::path& directory) {
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    // Directories keep their times; only regular files, also those in subdirectories, are moved
    // back. Call it before the snapshot it is to serve, or the ageing itself would show as a
    // change.
    if (entry.is_regular_file())
      fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) - std::chrono::hours(24));
  }
}

// A board of three listings: the sample, the sample twice over, and the
// sample in a conference's directory; DIR1 has yesterday's backup.
struct ThreeListings {
  // The board member is constructed before this body runs, although it is declared below, so its
  // directory and DIR1 already exist when the other files are written.
  ThreeListings() {
    WriteFileBytes(board / "DIR1.BAK", kYesterdaysBackup);
    WriteFileBytes(board / "DIR2", RepeatedSample(2));
    fs::create_directories(board / "conf");
    WriteFileBytes(board / "conf/DIR3", SampleListing());
  }
  TestBoard board;
};

TEST(Unattended, HelpAndVersionEndAtOnceWithoutATerminalOrAKey) {
  // The last pair shows that options are taken in order: -V ends the run before --frob is looked
  // at, while --frob in first place is a usage error in the test further down. The third shows
  // that --help wins over a run that is otherwise fully specified.
  const std::vector<std::vector<std::string>> command_lines = {
      {"--help"}, {"-h"}, {"--days=14", "--help", "DIR1"}, {"--version"}, {"-V", "--frob"}};
  for (const bool closed : {false, true}) {
    for (const auto& arguments : command_lines) {
      SCOPED_TRACE(arguments.front() + (closed ? ", standard input closed" : ", from /dev/null"));
      TestBoard board;
      const auto before = Snapshot(board.path());
      CommandOptions options;
      options.argv = {kDabrin};
      options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
      options.directory = board.path();
      options.close_standard_input = closed;
      // A run that waited for a key would read the end of its input and
      // stop with status 1.
      const CommandEnd end = RunCommand(options);
      ASSERT_TRUE(end.exited && end.exit_code == 0) << end.Describe();
      // The version cases are told by their last argument: --version alone, or the --frob that
      // follows -V. The remaining command lines expect the help text, of which only the first line
      // is fixed here.
      if (options.argv.back() == "--version" || options.argv.back() == "--frob") {
        EXPECT_EQ(
            "dabrin 1.0.0\nCopyright (C) 2026 The Dabrin developers.\n"
            "License MIT: <https://opensource.org/licenses/MIT>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n",
            end.out);
      } else {
        EXPECT_TRUE(end.out.starts_with("Usage: dabrin [OPTION]... [LISTING]...\n")) << end.out;
      }
      EXPECT_EQ("", end.err);
      EXPECT_EQ(before, Snapshot(board.path()));
    }
  }
}

// A help or version text that cannot be written is told, with status 1.
TEST(Unattended, HelpAndVersionTellAFailedWrite) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    CommandOptions options;
    // The word after the script becomes $0 and the next one $1, so the shell replaces itself with
    // dabrin and the status read back is dabrin's own. Opening /dev/full succeeds and writes to it
    // fail for lack of space, so the error appears only once the text is written out.
    options.argv = {"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", kDabrin, option};
    const CommandEnd end = RunCommand(options);
    ASSERT_TRUE(end.exited && end.exit_code == 1) << end.Describe();
    EXPECT_EQ("dabrin: write error: No space left on device\n", end.err);
  }
}

TEST(Unattended, AnUnknownOptionOrABadValueIsAUsageErrorThatTouchesNothing) {
  // The cases cover an unknown option before and after a valid one, values that are malformed or
  // refused, a value given to an option that takes none, a missing or empty value, and listings
  // named with no --days at all. The last also holds for a dry run. Note that 1.5 is refused for
  // --wait, while --days accepts 0.4 in the zero-days test.
  const std::vector<std::vector<std::string>> command_lines = {
      {"--frob", "--days=14", "DIR1"},
      {"--days=14", "-x", "DIR1"},
      {"--days", "14 days", "DIR1"},
      {"-d", "40000", "DIR1"},
      {"--days=14", "--wait=1.5", "DIR1"},
      {"--days=14", "--drive=C", "--dir-list=DIR.LST"},
      {"--days=14", "--quiet=yes", "DIR1"},
      {"--days"},
      {"--days", "", "DIR1"},
      {"--days=", "DIR1"},
      {"-d", "", "--dir-list=DIR.LST"},
      {"DIR1", "DIR1.BAK"},
      {"--dry-run", "DIR1"},
  };
  for (const auto& arguments : command_lines) {
    SCOPED_TRACE(arguments.front());
    TestBoard board;
    WriteFileBytes(board / "DIR1.BAK", kYesterdaysBackup);
    WriteFileBytes(board / "OLD.@@@", "x");
    // Taken after the backup and the stray file are in place, so the comparison at the end also
    // proves that a refused command line neither replaces the one nor deletes the other.
    const auto before = Snapshot(board.path());
    const CommandEnd end = RunDabrin(board.path(), arguments);
    ASSERT_TRUE(end.exited && end.exit_code == 2) << end.Describe();
    EXPECT_EQ("", end.out);
    const std::string try_help = "Try 'dabrin --help' for more information.\n";
    ASSERT_TRUE(end.err.starts_with("dabrin: ")) << end.err;
    // This has to be an ASSERT: the next check subtracts the length of the closing line and its
    // preceding newline from the size, which would wrap around on a shorter text.
    ASSERT_TRUE(end.err.ends_with("\n" + try_help)) << end.err;
    // With the closing line and the newline before it cut off, what is left must hold no newline,
    // so the complaint is exactly one line however many arguments were wrong.
    EXPECT_EQ(std::string::npos, end.err.substr(0, end.err.size() - try_help.size() - 1).find('\n'))
        << end.err;
    EXPECT_EQ(before, Snapshot(board.path()));
  }
}

TEST(Unattended, ThreeListingsAreEachReplacedWithTheirBackupsAndTheSummary) {
  ThreeListings three;
  const TestBoard& board = three.board;
  const CommandEnd end = RunDabrin(board.path(), {"--days", "14", "DIR1", "DIR2", "conf/DIR3"});
  ASSERT_TRUE(end.exited && end.exit_code == 0) << end.Describe();
  // DIR2 is the sample twice, so its counts double: 43 lines become 86, 8 entries 16 and 6 changes
  // 12. The summary adds 6 + 12 + 6 = 24. Lines come in the order in which the listings were
  // named.
  EXPECT_EQ(ReplacedLine("DIR1", kSampleCounts) +
                ReplacedLine("DIR2", "86 lines, 16 ZIP entries, 12 date changes") +
                ReplacedLine("conf/DIR3", kSampleCounts) +
                "3 listings: 3 replaced, 0 failed; 24 date changes\n",
            end.out);
  EXPECT_EQ("", end.err);
  EXPECT_EQ(DatedSample(), ReadFileBytes(board / "DIR1"));
  // DIR1.BAK held yesterday's text before the run; it must now hold the listing just replaced.
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "DIR1.BAK"));
  EXPECT_EQ(Repeated(DatedSample(), 2), ReadFileBytes(board / "DIR2"));
  EXPECT_EQ(RepeatedSample(2), ReadFileBytes(board / "DIR2.BAK"));
  EXPECT_EQ(DatedSample(), ReadFileBytes(board / "conf/DIR3"));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "conf/DIR3.BAK"));
  // An exact set, so that a work file left behind fails the test. It covers the top directory
  // only: conf appears as a name, without its contents.
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "DIR2", "DIR2.BAK", "conf", "dabrin.cfg"}),
            board.Names());
}

// What a shell command writes, and whether it succeeded.
bool ShellOutput(const std::string& command, std::string& output) {
  // Cleared first because callers reuse one string for several commands. Only standard output is
  // caught; a caller that wants the error text too adds 2>&1 to the command.
  output.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  while (const std::size_t count = fread(buffer, 1, sizeof buffer, pipe))
    output.append(buffer, count);
  // The output is read to its end before this call, so the command is not cut off while still
  // writing. The result is the wait status, zero only when the command exited with 0; a failure of
  // pclose itself also counts as false.
  return pclose(pipe) == 0;
}

// Two listings in a directory whose default ACL gives every new file a
// named user, one in a directory without: each new listing ends with its
// own permissions and no ACL, whichever directory its work file was made in.
TEST(Unattended, ListingsKeepTheirPermissionsWhereTheirDirectoryGivesNewFilesAnAcl) {
  ThreeListings three;
  const TestBoard& board = three.board;
  const std::string in_board = "cd '" + board.path().string() + "' && ";
  std::string output;
  // The default ACL is set on the board's directory alone. It acts on files created there from now
  // on, so the listings already present have no ACL yet, and conf, created earlier, does not
  // inherit it. That makes conf the directory without one.
  if (!ShellOutput(in_board + "setfacl -d -m u:nobody:rwx . 2>&1", output))
    GTEST_SKIP() << "setfacl (Debian package acl) cannot set a default ACL here: " << output;
  const std::vector<std::string> listings = {"DIR1", "DIR2", "conf/DIR3"};
  std::map<std::string, std::string> acls;
  for (const std::string& listing : listings) {
    // The mode becomes 0640, replacing what was there. On a file with a named user the group bits
    // act as the ACL's mask, so a look at the mode alone could miss the extra user; the getfacl
    // text shows it.
    fs::permissions(board / listing,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The -c leaves out the header with file name and owner, so only the permission entries are
    // compared before and after the run.
    ASSERT_TRUE(ShellOutput(in_board + "getfacl -c " + listing + " 2>&1", acls[listing]));
  }
  const CommandEnd end = RunDabrin(board.path(), {"--days", "14", "DIR1", "DIR2", "conf/DIR3"});
  ASSERT_TRUE(end.exited && end.exit_code == 0) << end.Describe();
  for (const std::string& listing : listings) {
    // DIR2 holds the sample twice, so only the first DatedSample().size() bytes are compared,
    // which lets one check serve all three listings. It makes sure the file really was replaced;
    // otherwise the unchanged ACL would prove nothing.
    EXPECT_EQ(DatedSample(), ReadFileBytes(board / listing).substr(0, DatedSample().size()))
        << listing;
    ASSERT_TRUE(ShellOutput(in_board + "getfacl -c " + listing + " 2>&1", output));
    EXPECT_EQ(acls[listing], output) << listing;
  }
}

TEST(Unattended, WithoutListingsTheOneDabrinCfgNamesIsReplacedQuietlyIfAsked) {
  TestBoard board;
  const CommandEnd end = RunDabrin(board.path(), {"-d", "14"});
  ASSERT_TRUE(end.exited && end.exit_code == 0) << end.Describe();
  // A single listing gets its own line and no summary line after it.
  EXPECT_EQ(ReplacedLine("DIR1", kSampleCounts), end.out);
  EXPECT_EQ(DatedSample(), ReadFileBytes(board / "DIR1"));

  TestBoard quiet_board;
  // Quiet drops the line of DIR1 and the summary that two listings would otherwise get, but not
  // the error about DIR9, nor the status 1 it causes.
  const CommandEnd quiet = RunDabrin(quiet_board.path(), {"--quiet", "--days=14", "DIR1", "DIR9"});
  ASSERT_TRUE(quiet.exited && quiet.exit_code == 1) << quiet.Describe();
  EXPECT_EQ("", quiet.out);
  EXPECT_EQ("dabrin: DIR9: File not found while opening it\n", quiet.err);
  EXPECT_EQ(DatedSample(), ReadFileBytes(quiet_board / "DIR1"));
}

TEST(Unattended, AMissingListingAmongOthersFailsAlone) {
  ThreeListings three;
  const TestBoard& board = three.board;
  const CommandEnd end = RunDabrin(board.path(), {"--days=14", "DIR1", "DIR7", "conf/DIR3"});
  ASSERT_TRUE(end.exited && end.exit_code == 1) << end.Describe();
  // The missing name is counted as failed and adds no changes: 6 from DIR1 and 6 from conf/DIR3
  // make 12. DIR2 was not named, so it must not appear here and is checked below to be as it was.
  EXPECT_EQ(ReplacedLine("DIR1", kSampleCounts) + ReplacedLine("conf/DIR3", kSampleCounts) +
                "3 listings: 2 replaced, 1 failed; 12 date changes\n",
            end.out);
  EXPECT_EQ("dabrin: DIR7: File not found while opening it\n", end.err);
  EXPECT_EQ(DatedSample(), ReadFileBytes(board / "DIR1"));
  EXPECT_EQ(DatedSample(), ReadFileBytes(board / "conf/DIR3"));
  EXPECT_EQ(RepeatedSample(2), ReadFileBytes(board / "DIR2"));
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "DIR2", "conf", "dabrin.cfg"}),
            board.Names());
}

TEST(Unattended, AHeldListingFailsAfterItsWaitWhileTheOthersAreReplaced) {
  ThreeListings three;
  const TestBoard& board = three.board;
  WriteFileBytes(board / "DIR2.BAK", "DIR2 as it was yesterday\r\n");
  // Held by this process until the end of the test, so no attempt of the run can succeed.
  HeldLock lock(board / "DIR2");
  const CommandEnd end =
      RunDabrin(board.path(), {"--days=14", "--wait=2", "DIR1", "DIR2", "conf/DIR3"});
  ASSERT_TRUE(end.exited && end.exit_code == 1) << end.Describe();
  // Retried once a second from the end of its first attempt, until two
  // seconds have passed.
  EXPECT_GE(end.took, milliseconds(1900));
  EXPECT_EQ(ReplacedLine("DIR1", kSampleCounts) + ReplacedLine("conf/DIR3", kSampleCounts) +
                "3 listings: 2 replaced, 1 failed; 12 date changes\n",
            end.out);
  // Also: no progress line in a log, though the run took longer than half a
  // second.
  EXPECT_EQ("dabrin: DIR2: Failed Attempt At Renaming it: held by another program for 2 seconds\n",
            end.err);
  EXPECT_EQ(DatedSample(), ReadFileBytes(board / "DIR1"));
  EXPECT_EQ(DatedSample(), ReadFileBytes(board / "conf/DIR3"));
  EXPECT_EQ(RepeatedSample(2), ReadFileBytes(board / "DIR2"));
  // The old backup must survive a failed replacement; losing it would leave the board with no
  // earlier copy of a listing that was not even changed.
  EXPECT_EQ("DIR2 as it was yesterday\r\n", ReadFileBytes(board / "DIR2.BAK"));
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "DIR2", "DIR2.BAK", "conf", "dabrin.cfg"}),
            board.Names());
}

// The lock is released, where a case says so, while the run stands right
// after its first attempt's test of the listing's lock, which found it held.
TEST(Unattended, AHeldListingIsTriedOnceASecondUntilItsWaitIsOver) {
  struct WaitCase {
    const char* wait;
    bool released;
    bool replaced;
    milliseconds shortest;
  };
  // In the first case the lock is gone at once after the first attempt, yet the run still needs
  // about a second, as it tries again only then. In the second the lock stays and the wait runs
  // out. In the third the lock is gone just as early, but a wait of 0 allows no second attempt, so
  // the listing fails although it is free.
  const WaitCase cases[] = {
      {"--wait=1", true, true, milliseconds(900)},
      {"--wait=1", false, false, milliseconds(900)},
      {"--wait=0", true, false, milliseconds(0)},
  };
  for (const WaitCase& wait_case : cases) {
    SCOPED_TRACE(std::string(wait_case.wait) + (wait_case.released ? ", released" : ", held"));
    TestBoard board;
    HeldLock lock(board / "DIR1");
    // The pause must exist before the run starts, since its setting is handed over in the run's
    // environment.
    CallPause pause(PauseAfter("flock", "DIR1"));
    FileCallSettings calls;
    calls.pause = pause.Setting();
    CommandOptions options;
    options.argv = {kDabrin, "--days=14", wait_case.wait, "DIR1"};
    options.directory = board.path();
    options.environment = FileCallEnvironment(calls);
    RunningCommand run(options);
    // Gives up as soon as the run has ended, so a run that never gets to the lock test fails here
    // and does not hang the test.
    ASSERT_TRUE(pause.WaitUntilReached([&] { return run.Ended(); }));
    if (wait_case.released) lock.Release();
    // Opened only after the release. The other way round, the run could go on while the lock's
    // state was still undecided, and the first and third cases would depend on timing.
    pause.Open();
    const CommandEnd end = run.Finish(kHangGuard);
    ASSERT_TRUE(end.exited && end.exit_code == (wait_case.replaced ? 0 : 1)) << end.Describe();
    // The time includes the pause, so it can only be held to a minimum.
    EXPECT_GE(end.took, wait_case.shortest);
    EXPECT_EQ(wait_case.replaced ? DatedSample() : SampleListing(), ReadFileBytes(board / "DIR1"));
    EXPECT_EQ(wait_case.replaced ? ReplacedLine("DIR1", kSampleCounts) : "", end.out);
  }
}

TEST(Unattended, OnATerminalAProgressLineShowsWhileItWaitsAndIsErasedAtTheEnd) {
  TestBoard board;
  WriteFileBytes(board / "DIR2", SampleListing());
  HeldLock lock(board / "DIR2");
  PtyOptions options;
  options.argv = {kDabrin, "--days=14", "--wait=2", "DIR1", "DIR2"};
  options.working_directory = board.path();
  // The message about DIR2 is 82 characters long; on 80 columns it would wrap and push the summary
  // off row 3.
  options.columns = 100;
  PtySession session(options);
  ASSERT_TRUE(session.WaitForExitCode(1));
  // What the terminal was sent, not what it shows at one moment: the line is
  // gone at the end.
  EXPECT_TRUE(Contains(session.Output(), "waiting for 1 held listing, "))
      << session.Output().substr(0, 300);
  // RowText gives the row without a line end while ReplacedLine has one, hence the newline added
  // here. Both output streams go to the same screen, so rows 1 to 3 also fix their order.
  EXPECT_EQ(ReplacedLine("DIR1", kSampleCounts), session.RowText(1) + "\n");
  EXPECT_EQ("dabrin: DIR2: Failed Attempt At Renaming it: held by another program for 2 seconds",
            session.RowText(2));
  EXPECT_EQ("2 listings: 1 replaced, 1 failed; 6 date changes", session.RowText(3));
  // An empty row after the summary shows that no rest of the progress line was left standing.
  EXPECT_EQ("", session.RowText(4)) << session.ScreenDump();
}

TEST(Unattended, SigtermWhileAHeldListingWaitsLeavesItAndListsTheReplacedOnes) {
  ThreeListings three;
  const TestBoard& board = three.board;
  HeldLock lock(board / "DIR2");
  CommandOptions options;
  options.argv = {kDabrin, "--days=14", "DIR1", "DIR2", "conf/DIR3"};
  options.directory = board.path();
  RunningCommand run(options);
  // DIR3 is replaced while DIR2 waits its turn; its line waits for DIR2's.
  ASSERT_TRUE(WaitFor([&] {
    // Both conditions are needed: the backup alone could be seen before the new listing is in
    // place. The wait also ends when the run does, and the ASSERT below then reports an early end
    // with the run's own output.
    const bool replaced =
        fs::exists(board / "conf/DIR3.BAK") && ReadFileBytes(board / "conf/DIR3") == DatedSample();
    return (Contains(run.OutSoFar(), "DIR1: ") && replaced) || run.Ended();
  }));
  EXPECT_FALSE(Contains(run.OutSoFar(), "conf/DIR3: "));
  ASSERT_FALSE(run.Ended()) << run.Finish().Describe();
  run.Signal(SIGTERM);
  const CommandEnd end = run.Finish();
  // The run catches the signal and exits by itself with 128 + 15 = 143; a process killed by the
  // signal would not count as exited.
  ASSERT_TRUE(end.exited && end.exit_code == 128 + SIGTERM) << end.Describe();
  // The held listing is neither replaced nor failed but has a count of its own: 2 + 0 + 1 = 3. The
  // line of conf/DIR3, held back until now, still comes out in its place after DIR2.
  EXPECT_EQ(
      ReplacedLine("DIR1", kSampleCounts) + "DIR2: not done\n" +
          ReplacedLine("conf/DIR3", kSampleCounts) +
          "3 listings: 2 replaced, 0 failed, 1 not done; 12 date changes; stopped by signal 15\n",
      end.out);
  EXPECT_EQ(DatedSample(), ReadFileBytes(board / "DIR1"));
  EXPECT_EQ(DatedSample(), ReadFileBytes(board / "conf/DIR3"));
  EXPECT_EQ(RepeatedSample(2), ReadFileBytes(board / "DIR2"));
  // No DIR2.BAK and no work file: stopping while DIR2 waited leaves nothing of it behind.
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "DIR2", "conf", "dabrin.cfg"}),
            board.Names());
}

// One DIR.LST record: the listing's DOS path, the download path, the
// description and the sort type, text fields padded with NULs or blanks.
std::string DirListRecord(const std::string& listing_path, char padding) {
  // The widths give 30 + 30 + 35 = 95 bytes, and the sort type makes 96. Records follow one
  // another with no separator, so a field of the wrong width would shift those after it. Text
  // longer than its field is cut by the resize.
  std::string record;
  for (const auto& [text, width] :
       {std::pair<std::string, std::size_t>{listing_path, 30}, {"C:\\PCB\\UP", 30}, {"Area", 35}}) {
    std::string field = text;
    field.resize(width, padding);
    record += field;
  }
  return record + "N";
}

TEST(Unattended, DirListFilesNameTheListingsOnTheMappedDrives) {
  ScopedTempDir board;
  fs::create_directories(board / "c/PCB/CONF2");
  WriteFileBytes(board / "c/PCB/DIR1", SampleListing());
  WriteFileBytes(board / "c/PCB/CONF2/dir2", SampleListing());
  // Six records in the two files come to three listings. The blank path is passed over; the
  // lower-case spelling of DIR1 and its repetition in the second file are the same listing again;
  // DIR9 is on a drive that is not mapped and fails. The last one, DIR2, is reached through the
  // PCBDRIVE variable and matched to the file dir2 regardless of case.
  WriteFileBytes(board / "c/PCB/DIR.LST",
                 DirListRecord("", ' ') + DirListRecord("C:\\PCB\\DIR1", '\0') +
                     DirListRecord("c:\\pcb\\dir1", ' ') + DirListRecord("D:\\CDROM\\DIR9", '\0'));
  WriteFileBytes(board / "c/PCB/CONF2/DIR.LST", DirListRecord("%PCBDRIVE%\\PCB\\CONF2\\DIR2", ' ') +
                                                    DirListRecord("C:\\PCB\\DIR1", ' '));
  const std::string drive = (board / "c").string();
  // The mapping is given with a lower-case letter and still serves paths on C:. Both spellings of
  // the list option are used, and the third argument sets the variable that the second list file
  // needs.
  const CommandEnd end = RunDabrin(
      board.path(),
      {"--days=14", "--dir-list=c/PCB/DIR.LST", "-l", "c/PCB/CONF2/DIR.LST", "--drive=c:" + drive},
      {"PCBDRIVE=C:"});
  ASSERT_TRUE(end.exited && end.exit_code == 1) << end.Describe();
  // Listings are reported by their host path with the name as it stands on disk, so dir2 and not
  // the DIR2 of the record.
  EXPECT_EQ(ReplacedLine(drive + "/PCB/DIR1", kSampleCounts) +
                ReplacedLine(drive + "/PCB/CONF2/dir2", kSampleCounts) +
                "3 listings: 2 replaced, 1 failed; 12 date changes\n",
            end.out);
  EXPECT_EQ("dabrin: c/PCB/DIR.LST: 'D:\\CDROM\\DIR9': drive D: is not mapped (--drive=D:DIR)\n",
            end.err);
  EXPECT_EQ(DatedSample(), ReadFileBytes(board / "c/PCB/DIR1"));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "c/PCB/DIR1.BAK"));
  EXPECT_EQ(DatedSample(), ReadFileBytes(board / "c/PCB/CONF2/dir2"));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "c/PCB/CONF2/dir2.BAK"));
}

TEST(Unattended, ADryRunChangesNothingAndItsDiffPatchesToWhatARealRunWrites) {
  ThreeListings three;
  const TestBoard& board = three.board;
  WriteFileBytes(board / "OLD.@@@", "x");
  // A listing with nothing to re-date: it is reported as unchanged and must be missing from the
  // diff.
  WriteFileBytes(board / "DIR4", "\r\n  No ZIP entries in this area.\r\n");
  AgeFiles(board.path());
  const std::vector<std::string> listings = {"DIR1", "DIR2", "conf/DIR3", "DIR4"};
  std::vector<std::string> arguments = {"--dry-run", "--days=14"};
  arguments.insert(arguments.end(), listings.begin(), listings.end());
  const auto before = Snapshot(board.path());
  const CommandEnd dry = RunDabrin(board.path(), arguments);
  ASSERT_TRUE(dry.exited && dry.exit_code == 0) << dry.Describe();
  EXPECT_EQ(before, Snapshot(board.path()));
  // The report is on standard error because standard output carries the diff, which must be usable
  // as it is. The total is 6 + 12 + 6 + 0 = 24.
  EXPECT_EQ("DIR1: " + kSampleCounts + "; dry run, would be replaced\n" +
                "DIR2: 86 lines, 16 ZIP entries, 12 date changes; dry run, would be replaced\n" +
                "conf/DIR3: " + kSampleCounts + "; dry run, would be replaced\n" +
                "DIR4: 2 lines, 0 ZIP entries, 0 date changes; dry run, unchanged\n" +
                "4 listings: 4 shown, 0 failed; 24 date changes\n",
            dry.err);
  EXPECT_TRUE(dry.out.starts_with("--- DIR1\n+++ DIR1\n@@ ")) << dry.out.substr(0, 100);
  EXPECT_EQ(std::string::npos, dry.out.find("DIR4"));

  // The diff applied to a copy of the listings, beside a real run.
  ScopedTempDir copy;
  fs::create_directories(copy / "conf");
  // Copied after the dry run and before the real one, while the board still holds the original
  // listings the diff was made against.
  for (const std::string& listing : listings)
    fs::copy_file(board / listing, copy / listing);
  WriteFileBytes(copy / "changes.diff", dry.out);
  // With -p0 the names in the diff are used whole, so conf/DIR3 is found in its directory. With
  // --batch, patch asks no questions.
  const CommandEnd patch =
      RunCommand({.argv = {"/usr/bin/patch", "-p0", "--batch", "-i", "changes.diff"},
                  .directory = copy.path()});
  ASSERT_TRUE(patch.exited && patch.exit_code == 0) << patch.Describe();
  // Drops --dry-run, which has to stay the first element for this to work; the real run then gets
  // the same days and listings.
  arguments.erase(arguments.begin());
  const CommandEnd real = RunDabrin(board.path(), arguments);
  ASSERT_TRUE(real.exited && real.exit_code == 0) << real.Describe();
  for (const std::string& listing : listings)
    EXPECT_EQ(ReadFileBytes(board / listing), ReadFileBytes(copy / listing)) << listing;
}

TEST(Unattended, ZeroDaysDoesNothing) {
  // DIR9 and NONE.LST do not exist, yet the status is 0: with zero days the names are not even
  // looked up. The value " 0.4", with its leading blank, is accepted and counts as 0.
  const std::vector<std::vector<std::string>> command_lines = {{"--days=0"},
                                                               {"-d", "0", "DIR1", "DIR9"},
                                                               {"--days", " 0.4", "-n", "DIR1"},
                                                               {"--days=0", "--dir-list=NONE.LST"}};
  for (const auto& arguments : command_lines) {
    SCOPED_TRACE(arguments.back());
    TestBoard board;
    // Both leftovers are part of the snapshot, so the run may not tidy them away either.
    WriteFileBytes(board / "DIR1.###", "a work file left over\r\n");
    WriteFileBytes(board / "OLD.@@@", "x");
    const auto before = Snapshot(board.path());
    const CommandEnd end = RunDabrin(board.path(), arguments);
    ASSERT_TRUE(end.exited && end.exit_code == 0) << end.Describe();
    // A dry run's report goes to standard error.
    const bool dry_run = std::find(arguments.begin(), arguments.end(), "-n") != arguments.end();
    const std::string line = "--days 0: nothing to re-date; no listing was read or written\n";
    EXPECT_EQ(dry_run ? "" : line, end.out);
    EXPECT_EQ(dry_run ? line : "", end.err);
    EXPECT_EQ(before, Snapshot(board.path()));
  }
}

TEST(Unattended, EntriesMarkedNotOnLineKeepTheMarkAndTheirRevisionNotes) {
  // In these six entries a mark stands where the date would be, and five of them carry a revision
  // note in varying wording, on the entry line or on a continuation line. All of this text is
  // expected back byte for byte.
  const std::string marked =
      Entry("A1.ZIP", "ARCHIVE ", "Tool (last revised: 03/12/90)") +
      Entry("A2.ZIP", "CD-ROM  ", "Disc") +
      Continuation("Last revision date in archive: 03-12-1990") +
      Entry("A3.ZIP", "DELETE  ", "Gone 12 files - New:03/12/90 Old:01/01/90") +
      Entry("A4.ZIP", "DELETED ", "Gone (Last Revised: 03/12/90)") +
      Entry("A5.ZIP", "OFF-LINE", "Away") +
      Continuation("LAST REVISION DATE IN ARCHIVE: 03/12/1990") +
      Entry("A6.ZIP", "==-==-==", "Lost (last revised: 03/12/90)");
  const std::string footer = "\r\n   -- 7 files in this area --\r\n";
  // B1 has the same note but a real date, which shows that the run does act on such notes:
  // 01-01-95 becomes 03-12-90, and the note goes together with the blank before it.
  TestBoard board(marked + Entry("B1.ZIP", "01-01-95", "Here (last revised: 03/12/90)") + footer);
  const CommandEnd end = RunDabrin(board.path(), {"--days=14", "DIR1"});
  ASSERT_TRUE(end.exited && end.exit_code == 0) << end.Describe();
  // The marked part has 8 lines, B1 adds one and the footer two, its first being empty, which
  // makes 11. The marked entries count among the 7 ZIP entries but not among the changes.
  EXPECT_EQ(ReplacedLine("DIR1", "11 lines, 7 ZIP entries, 1 date change"), end.out);
  EXPECT_EQ(marked + Entry("B1.ZIP", "03-12-90", "Here") + footer, ReadFileBytes(board / "DIR1"));
}

// A log that is a FIFO whose reader takes its lines late: the run waits for
// the reader and finishes every listing, and no line is torn.
TEST(Unattended, ALogFifoWithASlowReaderSlowsTheRunAndStopsNothing) {
  TestBoard board(RepeatedSample(100));
  const fs::path fifo = board / "night.fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::vector<std::string> arguments = {"--days", "14", "-v", "--log-file", fifo.string()};
  for (int i = 1; i <= 20; ++i) {
    const std::string name = "DIR" + std::to_string(100 + i);
    WriteFileBytes(board / name, RepeatedSample(100));
    arguments.push_back(name);
  }
  // The FIFO has a reader from the start (this test's, which reads nothing),
  // so that the log opens at once; the reader that takes the lines starts
  // reading two seconds late, long after the pipe is full.
  const int held_open = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held_open, 0);
  CommandOptions reader;
  reader.argv = {"/bin/sh", "-c",
                 "sleep 2; cat " + fifo.string() + " > " + (board / "log").string()};
  RunningCommand reading(reader);
  const CommandEnd end = RunDabrin(board.path(), arguments);
  // The reader ends when the writing side is closed, so it is waited for only after the run; by
  // then the log file is complete and can be read.
  reading.Finish();
  close(held_open);
  EXPECT_EQ(0, end.exit_code) << end.Describe();
  const std::vector<std::string> lines = LinesOf(ReadFileBytes(board / "log"));
  // The 20 listings hold 20 x 100 x 8 = 16000 entries, so the log is long enough to fill the pipe
  // and make the run wait.
  EXPECT_GT(lines.size(), 10000u);
  for (const std::string& line : lines)
    EXPECT_TRUE(line.starts_with("20")) << line;
  // The summary's count of listings shows that the run got to its end and that its last lines also
  // reached the reader.
  EXPECT_NE(std::string::npos, ReadFileBytes(board / "log").find("20 listings"));
}

}  // namespace
}  // namespace dabrin
