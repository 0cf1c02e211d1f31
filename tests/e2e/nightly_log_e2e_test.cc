// The nightly log as cron and a script read it: the real binary run
// unattended, its standard output, standard error, log file and exit status
// read back; a failed write of its output; names no log line may break; two
// runs appending to one log at once; a stop while it waits.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/command_run.h"
#include "support/dabrin_command.h"
#include "support/exec_arguments.h"
#include "support/file_locks.h"
#include "support/pty_session.h"
#include "support/scratch_files.h"
#include "support/test_board.h"

// The tests start the built program as a child process and compare the bytes it leaves on its
// streams, in its log and on the board with whole expected texts. A plain case goes through
// RunDabrin; RunningCommand serves where a process id or two overlapping runs are needed, and
// RunWritingTo spawns by hand where one stream must be a descriptor whose writes fail. Log text
// passes through WithoutTimesTaken before it is compared, and RunLinesOf picks one run's lines out
// of a shared log by the process id in their prefix. The environment declared here is handed on to
// posix_spawn unchanged.
extern char** environ;

namespace dabrin {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Polls `ready` until it holds, for a state the run is known to reach; the
// limit only ends a run that hangs.
bool WaitFor(const std::function<bool()>& ready) {
  // The steady clock keeps a change of the system time from moving the limit. The condition is
  // tested before the limit, so a state already reached returns true without a sleep; false means
  // 60 seconds went by, and the caller has to assert on it.
  const auto give_up = std::chrono::steady_clock::now() + seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// The bytes a shell word stands for, as bash reads it back.
std::string ShellReads(const std::string& word) {
  CommandOptions options;
  // The word goes into the script unquoted, so that bash itself undoes the quoting under test. A
  // word with too little quoting would split: `a b` becomes two arguments, which printf %s prints
  // as `ab`, and the comparison fails. As %s adds no line feed, a name that ends in one is read
  // back exactly.
  options.argv = {"/bin/bash", "-c", "printf %s " + word};
  const CommandEnd end = RunCommand(options);
  // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a function
  // that returns a string.
  EXPECT_TRUE(end.exited && end.exit_code == 0) << word << "\n" << end.Describe();
  return end.out;
}

// A run whose standard output (1) or standard error (2) is the open file
// `target`; the other is read back.
struct StreamRunEnd {
  // Stays -1 when the program could not be started and is set to -1 when a signal ended it, so
  // neither passes for a real exit status.
  int exit_code = -1;
  std::string other;
};

// `target` remains the caller's to close. `stream` must be 1 or 2: the stream that is not `target`
// goes to a scratch file, which is read once the child has ended.
StreamRunEnd RunWritingTo(const fs::path& directory, const std::vector<std::string>& arguments,
                          int stream, int target) {
  // The captured stream is kept outside `directory`, or it would turn up among the names the tests
  // compare afterwards.
  ScopedTempDir captured;
  const std::string other = (captured / "other").string();
  std::vector<std::string> argv_texts = {kDabrin};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = ExecArguments(argv_texts);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 does not inherit the close-on-exec flag, so the program gets `target` as
  // its stream while the caller's own descriptor, opened with O_CLOEXEC, is closed at exec.
  posix_spawn_file_actions_adddup2(&actions, target, stream);
  posix_spawn_file_actions_addopen(&actions,
                                   stream == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO,
                                   other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added, so the directory changes after the files are
  // open and before the exec. The program then finds relative names such as DIR1 in `directory`; a
  // relative argv[0] would be looked up there too, as posix_spawn searches no PATH.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = -1;
  // posix_spawn returns the error number itself and does not report through errno, hence the test
  // against 0 below.
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  StreamRunEnd end;
  if (failed != 0) {
    ADD_FAILURE() << "cannot start " << kDabrin;
    return end;
  }
  int status = 0;
  // A signal may interrupt the wait. Trying again makes sure the child has ended, and so has
  // written all of the captured file, before that file is read.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A run killed by SIGPIPE would give -1 here. The closed pipe cases expect 1, so they also show
  // that the program outlives the signal and reports the failed write itself.
  end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  end.other = ReadFileBytes(other);
  return end;
}

// A pipe whose reader is gone, as when the reader of a log exits: its
// writing end, to be closed by the caller.
int PipeWithoutReader() {
  int ends[2];
  // Once the reading end is closed nobody holds a reader, and a write to the other end fails with
  // EPIPE, "Broken pipe". The -1 of a failed pipe2 is caught by the caller's ASSERT_GE.
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  close(ends[0]);
  return ends[1];
}

// The four cases cross two causes with two kinds of run. In a plain run the report fails after the
// listing has been replaced, so standard error holds the cause alone; in a dry run the diff is the
// work itself, so DIR1 is told as not done as well.
TEST(NightlyLog, AFailedWriteOfTheReportOrTheDiffIsStatusOneWithItsCause) {
  const struct {
    const char* what;
    bool dry_run;
    bool full;  // /dev/full, else a pipe without a reader
    std::string err;
  } cases[] = {
      {"the report into /dev/full", false, true, "dabrin: write error: No space left on device\n"},
      {"the report into a closed pipe", false, false, "dabrin: write error: Broken pipe\n"},
      {"a dry run's diff into /dev/full", true, true,
       "dabrin: write error: No space left on device\nDIR1: not done\n"},
      {"a dry run's diff into a closed pipe", true, false,
       "dabrin: write error: Broken pipe\nDIR1: not done\n"},
  };
  for (const auto& write : cases) {
    SCOPED_TRACE(write.what);
    // A new board for each case, because a plain run replaces DIR1 and leaves DIR1.BAK, which
    // would spoil the names expected of the next one.
    TestBoard board;
    const int target = write.full ? open("/dev/full", O_WRONLY | O_CLOEXEC) : PipeWithoutReader();
    ASSERT_GE(target, 0);
    std::vector<std::string> arguments = {"--days=14", "DIR1"};
    if (write.dry_run) arguments.insert(arguments.begin(), "--dry-run");
    const StreamRunEnd end = RunWritingTo(board.path(), arguments, STDOUT_FILENO, target);
    close(target);
    EXPECT_EQ(1, end.exit_code);
    EXPECT_EQ(write.err, end.other);
    // A listing replaced before the failed write stays replaced.
    EXPECT_EQ(write.dry_run ? SampleListing() : DatedSample(), ReadFileBytes(board / "DIR1"));
    const std::set<std::string> names = {"DIR1", "DIR1.BAK", "dabrin.cfg"};
    // The exact set of names also shows that no work file stays behind: a plain run adds the
    // backup and nothing else, a dry run adds nothing.
    EXPECT_EQ((write.dry_run ? std::set<std::string>{"DIR1", "dabrin.cfg"} : names), board.Names());
  }
}

// Here standard error is the full device, so `end.other` is standard output. The missing DIR9 is
// the first thing to be told there, and failing to tell it ends the run before any listing is
// replaced.
TEST(NightlyLog, ErrorsIntoAFullDiskStopTheRunAndTheReportSaysSo) {
  TestBoard board;
  WriteFileBytes(board / "DIR3", SampleListing());
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // DIR9's error line fails while DIR1 waits, passed, for its replacement.
  const StreamRunEnd end =
      RunWritingTo(board.path(), {"--days=14", "DIR1", "DIR9", "DIR3"}, STDERR_FILENO, full);
  close(full);
  EXPECT_EQ(1, end.exit_code);
  // DIR9 has no line here, as its error went to the full device, but it is the 1 failed of the
  // totals; DIR1 and DIR3 are the 2 not done, which makes 3 listings.
  EXPECT_EQ(
      "DIR1: not done\nDIR3: not done\n"
      "3 listings: 0 replaced, 1 failed, 2 not done; 0 date changes; stopped by a write error\n",
      end.other);
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "DIR1"));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "DIR3"));
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR3", "dabrin.cfg"}), board.Names());
}

TEST(NightlyLog, ADabrinCfgWrittenWithALineFeedGetsTheHint) {
  TestBoard board;
  // No listing is given on the command line, so the run takes its name from this file, where a
  // bare line feed stands in place of CR LF.
  WriteFileBytes(board / "dabrin.cfg", "DIR1\n");
  const CommandEnd end = RunDabrin(board.path(), {"--days=14"});
  ASSERT_TRUE(end.exited && end.exit_code == 1) << end.Describe();
  EXPECT_EQ("", end.out);
  // The doubled backslashes give a literal \r\n in the message, so the printf command it shows can
  // be typed as it stands.
  EXPECT_EQ(
      "dabrin: dabrin.cfg: the name ends in a line feed; write the file with CR LF "
      "(printf 'DIR1\\r\\n' > dabrin.cfg)\n",
      end.err);
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "DIR1"));
  EXPECT_EQ((std::set<std::string>{"DIR1", "dabrin.cfg"}), board.Names());
}

// One DIR.LST record: the listing's DOS path, the download path, the
// description and the sort type.
std::string DirListRecord(const std::string& listing_path) {
  std::string record;
  for (const auto& [text, width] :
       {std::pair<std::string, std::size_t>{listing_path, 30}, {"C:\\PCB\\UP", 30}, {"Area", 35}}) {
    std::string field = text;
    // resize pads a short text with blanks and cuts a long one, so a field keeps its width: 30 +
    // 30 + 35 bytes and the sort type make a record of 96. Records have no line end and are simply
    // joined. A listing path over 30 bytes would lose its tail without notice.
    field.resize(width, ' ');
    record += field;
  }
  return record + "N";
}

// Every name a log line holds is one shell word of printable bytes that the
// shell reads back as the name's own bytes, however the name was made: on
// the command line, by a DIR.LST record, to break a line or to forge one.
TEST(NightlyLog, NamesWithControlBytesBlanksAndQuotesStandAsShellWordsOnOneLine) {
  TestBoard board;
  // The name has a control byte, a quote and a blank at its end, so it needs each kind of quoting
  // at once, and a lost final blank would show.
  const std::string odd = "DIR\x01 it's ";
  // The file is in lower case while the DIR.LST record below has AREA in capitals: the listing is
  // still found, and the report gives the name as it is on disk.
  const std::string area = "area\x02'S";
  WriteFileBytes(board / odd, SampleListing());
  WriteFileBytes(board / area, SampleListing());
  // After its line feed this name looks like a log line of another run. It is exactly 30 bytes
  // long, so it fills the record's path field with nothing cut off or padded.
  const std::string forged = "X\n2026/12/24 04:10:00 [1] DIR1";
  WriteFileBytes(board / "DIR.LST", DirListRecord("AREA\x02'S") + DirListRecord(forged) +
                                        DirListRecord("Q:\\\xff\xfe"));
  const CommandEnd end = RunDabrin(
      board.path(), {"--days=14", "--log-file=night.log", "--dir-list=DIR.LST", odd, "DIR4\n"});
  ASSERT_TRUE(end.exited && end.exit_code == 1) << end.Describe();
  // Plain stretches stand in '...', a control byte as $'\001' and a quote as '\''. The pieces
  // touch one another, so the shell joins them into a single word.
  const std::string odd_word = "'DIR'$'\\001'' it'\\''s '";
  const std::string area_word = "'area'$'\\002'\\''S'";
  EXPECT_EQ(odd_word + ": " + kSampleCounts + "; replaced, backup 'DIR'$'\\001'' it'\\''s .BAK'\n" +
                area_word + ": " + kSampleCounts + "; replaced, backup 'area'$'\\002'\\''S.BAK'\n" +
                "5 listings: 2 replaced, 3 failed; 12 date changes\n",
            end.out);
  const std::string forged_word = "'X'$'\\n''2026/12/24 04:10:00 [1] DIR1'";
  // The name is shown twice in two forms: first as a shell word, then within the message with its
  // line feed as the octal \012, which runs straight into the 2026 of the forged date.
  EXPECT_EQ("dabrin: DIR.LST: " + forged_word +
                ": no X\\0122026/12/24 04:10:00 [1] DIR1 in .\n"
                "dabrin: DIR.LST: 'Q:\\'$'\\377\\376': drive Q: is not mapped (--drive=Q:DIR)\n"
                "dabrin: 'DIR4'$'\\n': File not found while opening it\n",
            end.err);
  for (const auto& [word, name] : std::map<std::string, std::string>{
           {odd_word, odd}, {area_word, area}, {forged_word, forged}, {"'DIR4'$'\\n'", "DIR4\n"}})
    EXPECT_EQ(name, ShellReads(word));
  const std::vector<std::string> logged = LinesOf(ReadFileBytes(board / "night.log"));
  // Standard output has 3 lines, of which the totals are no line of their own in the log but part
  // of its last one; standard error has 3, and the log adds a first and a last line: 3 - 1 + 3 + 2
  // = 7.
  ASSERT_EQ(LinesOf(end.out).size() - 1 + LinesOf(end.err).size() + 2, logged.size());
  for (const std::string& line : logged) {
    // The range from blank to ~ is printable ASCII, so a raw control byte or a byte such as \xff
    // in a name fails the match.
    EXPECT_TRUE(std::regex_match(line, std::regex("[0-9/]{10} [0-9:]{8} \\[[0-9]+\\] [ -~]+")))
        << line;
  }
}

// The log with each run's time taken replaced by "T", and without the
// runs' identities (which the restore tests look at).
std::string WithoutTimesTaken(const std::string& log) {
  // " started as run 2026-12-24T04:10:00-123" becomes " started". The date, time and process id
  // that begin the line are left for the caller to check.
  const std::string without_runs =
      std::regex_replace(log, std::regex(" started as run [0-9-]+T[0-9:]+-[0-9]+"), " started");
  // The pattern wants exactly three decimals: "ended after 0.042 seconds" is replaced, while a
  // time in another form stays and makes the comparison fail.
  return std::regex_replace(without_runs, std::regex("ended after [0-9]+\\.[0-9]{3} seconds"),
                            "ended after T seconds");
}

TEST(NightlyLog, TwoNightsAppendToOneLogFileEachBetweenItsFirstAndLastLine) {
  TestBoard board;
  WriteFileBytes(board / "DIR2", SampleListing());
  const struct {
    std::string time;
    std::vector<std::string> arguments;
  } nights[] = {
      {"2026-12-24 04:10:00", {"--days=14", "--log-file=night.log", "DIR1", "DIR9"}},
      {"2026-12-25 04:10:00", {"-d", "14", "--log-file", "night.log", "DIR2"}},
  };
  std::vector<std::string> pids;
  std::vector<CommandEnd> ends;
  for (const auto& night : nights) {
    // RunningCommand is used because the expected prefixes need the process id. Each run is
    // finished before the next starts, so the order of the two nights in the log is fixed.
    RunningCommand run(DabrinCommand(board.path(), night.arguments, AtLocalTime(night.time)));
    pids.push_back(std::to_string(run.pid()));
    ends.push_back(run.Finish());
    ASSERT_TRUE(ends.back().exited) << ends.back().Describe();
  }
  const std::string first = "2026/12/24 04:10:00 [" + pids[0] + "] ";
  const std::string second = "2026/12/25 04:10:00 [" + pids[1] + "] ";
  // The first line repeats the arguments as shell words: those with an equals sign are quoted, -d
  // 14 is not. DIR9's error precedes DIR1's line although DIR1 was named first, since DIR1 is
  // still waiting for its replacement when DIR9 fails to open.
  EXPECT_EQ(first + "dabrin 1.0.0 started: '--days=14' '--log-file=night.log' DIR1 DIR9\n" + first +
                "dabrin: DIR9: File not found while opening it\n" + first + ReplacedLine("DIR1") +
                first +
                "dabrin 1.0.0 ended after T seconds: "
                "2 listings: 1 replaced, 1 failed; 6 date changes\n" +
                second + "dabrin 1.0.0 started: -d 14 --log-file night.log DIR2\n" + second +
                ReplacedLine("DIR2") + second +
                "dabrin 1.0.0 ended after T seconds: "
                "1 listing: 1 replaced, 0 failed; 6 date changes\n",
            WithoutTimesTaken(ReadFileBytes(board / "night.log")));
  // Standard output and error get what they get without a log file.
  EXPECT_EQ(1, ends[0].exit_code);
  EXPECT_EQ(ReplacedLine("DIR1") + "2 listings: 1 replaced, 1 failed; 6 date changes\n",
            ends[0].out);
  EXPECT_EQ("dabrin: DIR9: File not found while opening it\n", ends[0].err);
  EXPECT_EQ(0, ends[1].exit_code);
  // With a single listing standard output has no line of totals, though the log's last line still
  // gives them.
  EXPECT_EQ(ReplacedLine("DIR2"), ends[1].out);
  EXPECT_EQ("", ends[1].err);
  // Exact equality, so the new log must be closed to the group and to others.
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
            fs::status(board / "night.log").permissions());
}

TEST(NightlyLog, ALogFileThatCannotBeOpenedIsAUsageErrorThatTouchesNothing) {
  const struct {
    const char* log_file;
    const char* why;
  } cases[] = {
      {"logs", "Is a directory"},
      {"nowhere/night.log", "No such file or directory"},
      {"link.log", "it is a symbolic link"},
  };
  for (const auto& log : cases) {
    SCOPED_TRACE(log.log_file);
    TestBoard board;
    fs::create_directory(board / "logs");
    WriteFileBytes(board / "real.log", "");
    // The link leads to an existing empty file that could be opened, so the refusal is due to the
    // link itself; real.log must still be empty at the end.
    fs::create_symlink("real.log", board / "link.log");
    WriteFileBytes(board / "OLD.@@@", "x");
    // Taken after the whole setup, so that the comparison below notices a file made or removed by
    // the refused run, OLD.@@@ included.
    const auto names = board.Names();
    const CommandEnd end =
        RunDabrin(board.path(), {"--days=14", std::string("--log-file=") + log.log_file});
    ASSERT_TRUE(end.exited && end.exit_code == 2) << end.Describe();
    EXPECT_EQ("", end.out);
    EXPECT_EQ(std::string("dabrin: cannot open the log file ") + log.log_file + ": " + log.why +
                  "\nTry 'dabrin --help' for more information.\n",
              end.err);
    EXPECT_EQ(names, board.Names());
    EXPECT_EQ(SampleListing(), ReadFileBytes(board / "DIR1"));
    EXPECT_EQ("", ReadFileBytes(board / "real.log"));
  }
}

// The lines of one run in a shared log, without their prefixes; every line
// of the log must be a whole line of some run.
std::vector<std::string> RunLinesOf(const std::string& log, const std::string& pid) {
  std::vector<std::string> lines;
  const std::regex logged(
      "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\[([0-9]+)\\] (.*)");
  for (const std::string& line : LinesOf(log)) {
    std::smatch parts;
    EXPECT_TRUE(std::regex_match(line, parts, logged)) << "a torn line: " << line;
    // After a failed match `parts` is empty, so a torn line is reported above and then skipped.
    // After a match it holds 3 entries: the whole line, the process id and the text behind the
    // prefix.
    if (parts.size() == 3 && parts[1] == pid) lines.push_back(parts[2]);
  }
  return lines;
}

// What a run over missing listings logs: its first line, one error line per
// listing and its last line.
std::vector<std::string> MissingListingsLogged(const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& missing) {
  // The arguments must already be in the quoted form the log gives them; they are joined here as
  // they come. For 300 missing listings the result has 302 lines.
  std::string started = "dabrin 1.0.0 started:";
  for (const std::string& argument : arguments)
    started += " " + argument;
  std::vector<std::string> lines = {started};
  for (const std::string& listing : missing)
    lines.push_back("dabrin: " + listing + ": File not found while opening it");
  lines.push_back("dabrin 1.0.0 ended after T seconds: " + std::to_string(missing.size()) +
                  " listings: 0 replaced, " + std::to_string(missing.size()) +
                  " failed; 0 date changes");
  return lines;
}

// The overload for lines already split. It works on its own copy, and each element goes to the
// overload for a string above.
std::vector<std::string> WithoutTimesTaken(std::vector<std::string> lines) {
  for (std::string& line : lines)
    line = WithoutTimesTaken(line);
  return lines;
}

// Two runs started together, each writing hundreds of lines to the same
// log: every line stays whole, each run's lines in its order.
TEST(NightlyLog, TwoRunsAppendingAtOnceNeverTearALine) {
  ScopedTempDir logs;
  const std::string log = (logs / "night.log").string();
  std::vector<std::string> missing;
  // Each name is 50 to 52 bytes long, so the first log line, which repeats them all, runs to more
  // than 15,000 bytes: a long line gives a torn write a good chance to show.
  for (int i = 1; i <= 300; ++i)
    missing.push_back("missing-listing-of-a-conference-with-a-long-name-" + std::to_string(i));
  std::vector<std::string> arguments = {"--days=14", "--log-file=" + log};
  arguments.insert(arguments.end(), missing.begin(), missing.end());
  // The form in which the log shows the arguments: the two options are quoted for their equals
  // signs, while the names, of letters, digits and hyphens, stand bare.
  std::vector<std::string> quoted = {"'--days=14'", "'--log-file=" + log + "'"};
  quoted.insert(quoted.end(), missing.begin(), missing.end());
  TestBoard first_board, second_board;
  RunningCommand first(DabrinCommand(first_board.path(), arguments));
  RunningCommand second(DabrinCommand(second_board.path(), arguments));
  const std::string first_pid = std::to_string(first.pid());
  const std::string second_pid = std::to_string(second.pid());
  // Both runs are started before either is waited for; finishing the first before starting the
  // second would leave nothing to overlap.
  const CommandEnd first_end = first.Finish();
  const CommandEnd second_end = second.Finish();
  ASSERT_EQ(1, first_end.exit_code);
  ASSERT_EQ(1, second_end.exit_code);
  // Standard error tells the missing listings on one line; the log names
  // each.
  const std::string told = "dabrin: " + missing.front() +
                           ": File not found while opening it; the same for 299 more listings in "
                           "the current directory (the log file names each)\n";
  EXPECT_EQ(told, first_end.err);
  EXPECT_EQ(told, second_end.err);
  const std::string logged = ReadFileBytes(log);
  // 300 errors with a first and a last line make 302 lines a run, 604 in all. A lost line shows
  // here even if the others are whole.
  EXPECT_EQ(2 * (missing.size() + 2), LinesOf(logged).size());
  for (const std::string& pid : {first_pid, second_pid}) {
    SCOPED_TRACE("run " + pid);
    EXPECT_EQ(MissingListingsLogged(quoted, missing), WithoutTimesTaken(RunLinesOf(logged, pid)));
  }
}

// A directory of the board that the run's user may not write, as after a
// restore from a read-only copy: its listings fail one after another for one
// cause, told on one line in the place of the first, and each listing is
// still named in the log file, or with -v on standard error. The listings
// around them are replaced, in the order named.
TEST(NightlyLog, ManyListingsOfAReadOnlyDirectoryAreOneLineAndEachIsInTheLog) {
  // Root is needed to switch to another user, and the program must not stay root, since root may
  // write a directory whatever its permission bits say.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run Dabrin as nobody on root's directory";
  constexpr int kReadOnly = 40;
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "-v" : "--log-file");
    TestBoard board;
    WriteFileBytes(board / "DIR2", SampleListing());
    board.GiveToNobody();
    // Made after the board is given away, so the directory stays root's; had nobody owned it, that
    // user would be its owner and not one of the others. The test, being root, can still put the
    // listings into it.
    fs::create_directory(board / "ro");
    fs::permissions(board / "ro",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    std::vector<std::string> arguments = {"/usr/bin/setpriv",
                                          "--reuid=65534",
                                          "--regid=65534",
                                          "--clear-groups",
                                          kDabrin,
                                          "--days=14",
                                          verbose ? "-v" : "--log-file=night.log",
                                          "DIR1"};
    std::string each;
    for (int i = 1; i <= kReadOnly; ++i) {
      const std::string listing = "ro/L" + std::to_string(100 + i);
      WriteFileBytes(board / listing, SampleListing());
      arguments.push_back(listing);
      // The numbers from 101 to 140 all have three digits, so the order of the names is also the
      // order of the numbers.
      each += "dabrin: " + listing + ": Permission denied while creating " + listing + ".###\n";
    }
    arguments.push_back("DIR2");
    CommandOptions as_nobody;
    as_nobody.argv = arguments;
    as_nobody.directory = board.path();
    const CommandEnd end = RunCommand(as_nobody);
    ASSERT_TRUE(end.exited && end.exit_code == 1) << end.Describe();
    if (verbose) {
      EXPECT_EQ(each, end.err);
    } else {
      // The 40 listings in ro with DIR1 and DIR2 make 42, and the two that were replaced have 6
      // date changes each, 12 together.
      EXPECT_EQ(ReplacedLine("DIR1") + ReplacedLine("DIR2") +
                    "42 listings: 2 replaced, 40 failed; 12 date changes\n",
                end.out);
      EXPECT_EQ(
          "dabrin: ro/L101: Permission denied while creating ro/L101.###; the same for 39 "
          "more listings in ro (the log file names each)\n",
          end.err);
      const std::string logged = ReadFileBytes(board / "night.log");
      std::string logged_failures;
      for (const std::string& line : LinesOf(logged)) {
        // The colon keeps out the run's first and last lines, which go on with a version after
        // "dabrin". Adding 2 steps over the bracket and the blank, which leaves the text as
        // standard error would have it.
        const std::size_t at = line.find("] dabrin: ro/");
        if (at != std::string::npos) logged_failures += line.substr(at + 2) + "\n";
      }
      EXPECT_EQ(each, logged_failures) << logged;
    }
    EXPECT_EQ(DatedSample(), ReadFileBytes(board / "DIR2"));
    for (const auto& entry : fs::directory_iterator(board / "ro"))
      EXPECT_EQ(SampleListing(), ReadFileBytes(entry.path())) << entry.path();
    // Still exactly 40 entries, so none of the failed listings left a work file or a backup in the
    // directory.
    EXPECT_EQ(static_cast<std::ptrdiff_t>(kReadOnly),
              std::distance(fs::directory_iterator(board / "ro"), fs::directory_iterator()));
  }
}

// A run waiting for a held listing, and another run that starts and ends
// meanwhile: the second run's lines stand between the first run's.
TEST(NightlyLog, ARunThatEndsWhileAnotherWaitsLogsBetweenItsLines) {
  ScopedTempDir logs;
  const std::string log = (logs / "night.log").string();
  TestBoard waiting_board, other_board;
  WriteFileBytes(waiting_board / "DIR2", SampleListing());
  HeldLock lock(waiting_board / "DIR2");
  RunningCommand waiting(DabrinCommand(
      waiting_board.path(), {"--days=14", "--wait=60", "--log-file=" + log, "DIR1", "DIR2"}));
  // DIR1 is logged once its group is replaced: the run then waits for DIR2.
  ASSERT_TRUE(WaitFor(
      [&] { return fs::exists(log) && ReadFileBytes(log).find("DIR1: ") != std::string::npos; }));
  RunningCommand other(
      DabrinCommand(other_board.path(), {"--days=14", "--log-file=" + log, "DIR1"}));
  const std::string other_pid = std::to_string(other.pid());
  ASSERT_EQ(0, other.Finish().exit_code);
  // Released after the other run has ended, which fixes the order: the first run cannot log DIR2
  // or its last line before that.
  lock.Release();
  const std::string waiting_pid = std::to_string(waiting.pid());
  ASSERT_EQ(0, waiting.Finish().exit_code);
  const std::string logged = WithoutTimesTaken(ReadFileBytes(log));
  const std::vector<std::string> lines = LinesOf(logged);
  ASSERT_EQ(7u, lines.size()) << logged;
  const std::string quoted_log = "'--log-file=" + log + "'";
  // The report lines lose their line feed, as RunLinesOf returns lines without one. These 4 and
  // the other run's 3 make the 7 above; the other run's are those at 2 to 4, between DIR1's and
  // DIR2's.
  const std::vector<std::string> waiting_lines = {
      "dabrin 1.0.0 started: '--days=14' '--wait=60' " + quoted_log + " DIR1 DIR2",
      ReplacedLine("DIR1").substr(0, ReplacedLine("DIR1").size() - 1),
      ReplacedLine("DIR2").substr(0, ReplacedLine("DIR2").size() - 1),
      "dabrin 1.0.0 ended after T seconds: 2 listings: 2 replaced, 0 failed; 12 date changes"};
  EXPECT_EQ(waiting_lines, RunLinesOf(logged, waiting_pid));
  EXPECT_EQ(3u, RunLinesOf(logged, other_pid).size());
  for (std::size_t i = 2; i < 5; ++i)
    EXPECT_NE(std::string::npos, lines[i].find("[" + other_pid + "]")) << logged;
}

TEST(NightlyLog, CountsArePlainNumbersAndOneIsSingular) {
  // The two literals join without a blank: the size ends in column 23 and the date takes columns
  // 24 to 31.
  const std::string one_entry =
      "PF.ZIP            12345"
      "01-01-90 Pack 5 files - new:03-12-90\r\n";
  TestBoard board(RepeatedSample(30));
  WriteFileBytes(board / "ONE", one_entry);
  const CommandEnd end = RunDabrin(board.path(), {"--days=14", "DIR1", "ONE"});
  ASSERT_TRUE(end.exited && end.exit_code == 0) << end.Describe();
  // 30 copies of a sample with 43 lines, 8 ZIP entries and 6 date changes give 1290, 240 and 180;
  // the one change in ONE makes 181. 1290 has no thousands separator.
  EXPECT_EQ(ReplacedLine("DIR1", "1290 lines, 240 ZIP entries, 180 date changes") +
                ReplacedLine("ONE", "1 line, 1 ZIP entry, 1 date change") +
                "2 listings: 2 replaced, 0 failed; 181 date changes\n",
            end.out);
}

TEST(NightlyLog, ADirectoryGivenAsAListingIsADirectoryAndGetsNoWorkFile) {
  for (const bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run ? "dry run" : "run");
    TestBoard board;
    fs::create_directory(board / "conf");
    std::vector<std::string> arguments = {"--days=14", "conf", "DIR1"};
    if (dry_run) arguments.insert(arguments.begin(), "-n");
    const CommandEnd end = RunDabrin(board.path(), arguments);
    ASSERT_TRUE(end.exited && end.exit_code == 1) << end.Describe();
    // A dry run tells its totals on standard error, as its standard output carries the diff.
    const std::string report = dry_run ? end.err : end.out;
    // The match stops after the first count because the word that follows is not the same for a
    // run and a dry run.
    EXPECT_NE(std::string::npos, report.find("2 listings: 1 ")) << report;
    EXPECT_NE(std::string::npos, end.err.find("dabrin: conf: Is a directory\n")) << end.err;
    EXPECT_TRUE(fs::is_empty(board / "conf"));
    EXPECT_FALSE(fs::exists(board / "conf.###"));
  }
}

TEST(NightlyLog, ADriveThatIsNotMappedIsOneErrorForAllItsRecords) {
  TestBoard board;
  std::string records = DirListRecord("C:\\DIR1");
  // One record on the mapped drive C: and eight on D: make 9 listings. The first of the eight is
  // named in the error and the other 7 are counted, yet all 8 are among the failed.
  for (int area = 1; area <= 8; ++area)
    records += DirListRecord("D:\\CDROM\\AREA" + std::to_string(area));
  WriteFileBytes(board / "DIR.LST", records);
  const CommandEnd end = RunDabrin(
      board.path(), {"--days=14", "--dir-list=DIR.LST", "--drive=C:" + board.path().string()});
  ASSERT_TRUE(end.exited && end.exit_code == 1) << end.Describe();
  EXPECT_EQ(
      "dabrin: DIR.LST: 'D:\\CDROM\\AREA1': drive D: is not mapped (--drive=D:DIR); "
      "the same for 7 more listings\n",
      end.err);
  EXPECT_EQ(ReplacedLine(board.path().string() + "/DIR1") +
                "9 listings: 1 replaced, 8 failed; 6 date changes\n",
            end.out);
}

TEST(NightlyLog, ADirLstThatNamesNoListingIsAWarning) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"empty", ""},
               {"only records without a listing", DirListRecord("") + DirListRecord("")}};
  for (const auto& dir_list : cases) {
    SCOPED_TRACE(dir_list.what);
    TestBoard board;
    WriteFileBytes(board / "DIR.LST", dir_list.bytes);
    const CommandEnd end = RunDabrin(board.path(), {"--days=14", "--dir-list=DIR.LST"});
    ASSERT_TRUE(end.exited && end.exit_code == 0) << end.Describe();
    EXPECT_EQ("", end.out);
    EXPECT_EQ("dabrin: DIR.LST: warning: it names no listing\n", end.err);
    EXPECT_EQ(SampleListing(), ReadFileBytes(board / "DIR1"));
  }
}

// The signal is sent once the progress line shows the run waiting for the
// held listings, by name.
TEST(NightlyLog, SigtermWhileWaitingNamesTheListingsNotDone) {
  TestBoard board;
  WriteFileBytes(board / "DIR2", SampleListing());
  fs::create_directory(board / "conf");
  WriteFileBytes(board / "conf/DIR3", SampleListing());
  HeldLock held_dir2(board / "DIR2");
  HeldLock held_dir3(board / "conf/DIR3");
  PtyOptions options;
  options.argv = {kDabrin, "--days=14", "--log-file=night.log", "DIR1", "DIR2", "conf/DIR3"};
  options.working_directory = board.path();
  // The line of totals is 82 characters long: at 80 columns it would wrap and no longer be found
  // whole in row 4.
  options.columns = 100;
  PtySession session(options);
  ASSERT_TRUE(session.WaitForText(" seconds left: DIR2, conf/DIR3"));
  EXPECT_TRUE(std::regex_match(
      session.RowText(2),
      std::regex("waiting for 2 held listings, [0-9]+ seconds left: DIR2, conf/DIR3")))
      << session.ScreenDump();
  session.SendSignal(SIGTERM);
  // The status a shell gives for a command ended by a signal, 128 + 15 = 143.
  ASSERT_TRUE(session.WaitForExitCode(128 + SIGTERM));
  EXPECT_EQ(ReplacedLine("DIR1"), session.RowText(1) + "\n");
  // The first "not done" line takes the row where the progress line stood, so nothing of the
  // waiting text may be left in it.
  EXPECT_EQ("DIR2: not done", session.RowText(2));
  EXPECT_EQ("conf/DIR3: not done", session.RowText(3));
  const std::string totals =
      "3 listings: 1 replaced, 0 failed, 2 not done; 6 date changes; stopped by signal 15";
  EXPECT_EQ(totals, session.RowText(4));
  EXPECT_EQ("", session.RowText(5)) << session.ScreenDump();
  const std::string logged = WithoutTimesTaken(ReadFileBytes(board / "night.log"));
  const std::vector<std::string> lines = LinesOf(logged);
  // The first line, DIR1's replacement, the two listings not done and the last line: a stopped run
  // still closes its log with its totals.
  ASSERT_EQ(5u, lines.size()) << logged;
  EXPECT_TRUE(lines[2].ends_with("] DIR2: not done")) << logged;
  EXPECT_TRUE(lines[3].ends_with("] conf/DIR3: not done")) << logged;
  EXPECT_TRUE(lines[4].ends_with("] dabrin 1.0.0 ended after T seconds: " + totals)) << logged;
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "DIR2"));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board / "conf/DIR3"));
  EXPECT_FALSE(fs::exists(board / "DIR2.###"));
  EXPECT_FALSE(fs::exists(board / "conf/DIR3.###"));
}

}  // namespace
}  // namespace dabrin
