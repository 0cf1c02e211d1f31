/*
 * Plays whole runs of RunDialogue on real files in a scratch directory, with a console that types
 * the keys and a clock that gives fixed dates. A run waits for a key at the splash, reads
 * dabrin.cfg, asks for the days and writes the new listing to DIR1.###, which then replaces DIR1
 * while the old one stays as DIR1.BAK. The tests judge it by exit status, files left behind and
 * screen text; FakeConsole also keeps the screen as it was at certain moments. File names are
 * relative, so the tests depend on the current directory that the fixture sets.
 */
#include "run/dialogue/dialogue.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "run/command/exit_status.h"
#include "support/fake_clock.h"
#include "support/fake_console.h"
#include "support/file_locks.h"
#include "support/scratch_files.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;

// Columns 1-23 of an entry line: the name, the size right-aligned.
std::string NameAndSize(const std::string& name, const std::string& size) {
  std::string field = name;
  // A name longer than 12 characters would be cut here. The size must have at most 10, or the
  // unsigned subtraction below wraps around. The widths add up to 12 + 10 + 1 = 23.
  field.resize(12, ' ');
  return field + std::string(10 - size.size(), ' ') + size + " ";
}

// Puts the bar of a continuation line in column 32. On an entry line the date fills columns 24 to
// 31 and the text starts in column 33.
const std::string kContinuation(31, ' ');

// One entry for each outcome: ARCHIVE.ZIP has its date in the description, FILES.ZIP in a
// continuation line, NEW.ZIP has a note but comes out unchanged, and README.TXT is no ZIP file.
const std::string kListing =
    "                     My Board - Utilities\r\n"
    "\r\n" +
    NameAndSize("ARCHIVE.ZIP", "12345") +
    "01-15-94 A fine tool. Last revision date in archive: 03-12-1990\r\n" +
    NameAndSize("FILES.ZIP", "999") + "06-01-95 Utility pack\r\n" + kContinuation +
    "| 12 files - new:04-05-95 and more\r\n" + NameAndSize("NEW.ZIP", "100") +
    "12-31-65 Fresh upload (last revised: 01/02/03)\r\n" + kContinuation + "| still new\r\n" +
    NameAndSize("README.TXT", "42") + "01-01-90 Read me first\r\n" + "\r\n";

// ARCHIVE.ZIP loses the phrase and the blank before it, and FILES.ZIP its whole continuation line,
// the words after the date included. The year 1990 is written with two digits, to fit the date
// column.
const std::string kRewritten =
    "                     My Board - Utilities\r\n"
    "\r\n" +
    NameAndSize("ARCHIVE.ZIP", "12345") + "03-12-90 A fine tool.\r\n" +
    NameAndSize("FILES.ZIP", "999") + "04-05-95 Utility pack\r\n" + NameAndSize("NEW.ZIP", "100") +
    "12-31-65 Fresh upload (last revised: 01/02/03)\r\n" + kContinuation + "| still new\r\n" +
    NameAndSize("README.TXT", "42") + "01-01-90 Read me first\r\n" + "\r\n";

bool Shows(const std::string& screen, const std::string& text) {
  return screen.find(text) != std::string::npos;
}

// The names in the current directory.
std::set<std::string> Names() {
  // A set, because directory_iterator gives the names in no fixed order.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("."))
    names.insert(entry.path().filename().string());
  return names;
}

// A run in a scratch board directory, with the keys typed and a fixed date.
class ProgramTest : public testing::Test {
 protected:
  // The console is built on screen_, so screen_ has to be declared before console_. The old
  // directory is read here, before the body changes it.
  ProgramTest() : console_(screen_), saved_directory_(fs::current_path()) {
    fs::current_path(dir_.path());
    WriteFileBytes("dabrin.cfg", "DIR1\r\n");
    WriteFileBytes("DIR1", kListing);
  }
  // The body of a destructor runs before the members go, so the scratch directory is no longer the
  // current one when dir_ is destroyed.
  ~ProgramTest() override { fs::current_path(saved_directory_); }

  // The keys are queued before the run starts. In "x14\r" the x answers the splash, and 14 with
  // the carriage return answers the days question.
  int Run(const std::string& keys) {
    console_.Type(keys);
    return RunDialogue(screen_, console_, clock_, PosixFileCalls());
  }

  void ExpectListingUntouched() {
    EXPECT_EQ(kListing, ReadFileBytes("DIR1"));
    // A listing rewritten with the same bytes would pass the check above; a backup would give it
    // away.
    EXPECT_FALSE(fs::exists("DIR1.BAK"));
  }

  ScopedTempDir dir_;
  Screen screen_;
  FakeConsole console_;
  // The dates are handed out in turn. With a single one, the prompt and the search date are worked
  // out from the same day.
  FixedClock clock_{{"12-25-2024"}};
  fs::path saved_directory_;
};

TEST_F(ProgramTest, RewritesTheListingAndKeepsTheOldOneAsBackup) {
  EXPECT_EQ(kExitDone, Run("x14\r"));
  EXPECT_EQ(kRewritten, ReadFileBytes("DIR1"));
  EXPECT_EQ(kListing, ReadFileBytes("DIR1.BAK"));
  EXPECT_FALSE(fs::exists("DIR1.###"));
  // Only the splash counts as a wait for a keystroke; the answer to the days question does not.
  EXPECT_EQ(1, console_.keystroke_waits());
  EXPECT_EQ("                               Dabrin Version 1.0", screen_.RowText(1));
  EXPECT_EQ("                     2 Date changes have been made and saved!", screen_.RowText(3));
  EXPECT_EQ(24, screen_.CursorRow());
  EXPECT_EQ(1, screen_.CursorColumn());
}

TEST_F(ProgramTest, TheDaysPromptAndStatusPanelShowTheRunsDates) {
  EXPECT_EQ(kExitDone, Run("x14\r"));
  const std::string& prompt = console_.days_question_screen();
  EXPECT_TRUE(Shows(prompt, "Today is 12-25-2024")) << prompt;
  // 14 days before 12-25-2024.
  EXPECT_TRUE(Shows(prompt, "Any files newer than 12-11-2024 will be")) << prompt;
  const std::string& panel = console_.last_update_screen();
  EXPECT_TRUE(Shows(panel, "\nPCBoard DIR is  : DIR1\n")) << panel;
  EXPECT_TRUE(Shows(panel, "\nSearch Date is  : 12-11-2024\n")) << panel;
  // All lines of kListing count, the title and the two blank ones too. Below, README.TXT is left
  // out of the 3 ZIP files, and NEW.ZIP out of the 2 changes.
  EXPECT_TRUE(Shows(panel, "\nProcessing line : 9\n")) << panel;
  EXPECT_TRUE(Shows(panel, "\nZIP Files Found : 3\n")) << panel;
  EXPECT_TRUE(Shows(panel, "\nDate Changes    : 2\n")) << panel;
}

TEST_F(ProgramTest, AnAnswerGivenAfterMidnightCountsFromTheNewDay) {
  // The prompt takes the first date, and the search date is worked out from the second once the
  // answer is in: 12-26 less 14 days is 12-12.
  FixedClock clock({"12-25-2024", "12-26-2024"});
  console_.Type("x14\r");
  EXPECT_EQ(kExitDone, RunDialogue(screen_, console_, clock, PosixFileCalls()));
  EXPECT_TRUE(Shows(console_.days_question_screen(), "newer than 12-11-2024"));
  EXPECT_TRUE(Shows(console_.last_update_screen(), "Search Date is  : 12-12-2024"));
}

TEST_F(ProgramTest, TheCutoffDayWrapsAroundInSixteenBits) {
  // 12-25-2024 is day 16431; 16431 + 32768 wraps to -16337, 04-09-1935.
  EXPECT_EQ(kExitDone, Run("x-32768\r"));
  EXPECT_TRUE(Shows(console_.last_update_screen(), "Search Date is  : 04-09-1935"));
  // No entry is that old: the listing comes out as it was and is left alone.
  ExpectListingUntouched();
}

TEST_F(ProgramTest, ZeroDaysEndsTheRunWithNothingCreated) {
  // A run that goes on removes such files, so finding this one afterwards shows that the run ended
  // before that step.
  WriteFileBytes("OLD.@@@", "x");
  // An empty answer, blanks and a lone minus sign count as zero, and so do fractions that come to
  // 0 as whole days.
  for (const char* answer : {"\r", "0\r", "   \r", "-\r", "0.4\r", "-0.3\r"}) {
    Screen screen;
    FakeConsole console(screen);
    console.Type(std::string("x") + answer);
    EXPECT_EQ(kExitDone, RunDialogue(screen, console, clock_, PosixFileCalls())) << answer;
    ExpectListingUntouched();
    EXPECT_EQ((std::set<std::string>{"DIR1", "OLD.@@@", "dabrin.cfg"}), Names());
    for (int row = 1; row <= kScreenRows; ++row)
      EXPECT_EQ("", screen.RowText(row));
    EXPECT_EQ(23, screen.CursorRow());
    EXPECT_EQ(1, screen.CursorColumn());
  }
}

TEST_F(ProgramTest, AMissingConfigurationFileIsReportedAfterTheSplashKey) {
  fs::remove("dabrin.cfg");
  EXPECT_EQ(kExitStopped, Run("x"));
  // The wait is the splash's own: this stop does not ask for another key, unlike a fatal stop.
  EXPECT_EQ(1, console_.keystroke_waits());
  EXPECT_TRUE(Shows(console_.first_keystroke_screen(), "<Press any key to continue>"));
  EXPECT_FALSE(Shows(console_.first_keystroke_screen(), "Required File Missing!"));
  EXPECT_TRUE(Shows(screen_.RowText(8), "Required File Missing!"));
  EXPECT_TRUE(Shows(screen_.RowText(10), "Unable to Locate dabrin.cfg - File Not Found!"));
  EXPECT_TRUE(Shows(screen_.RowText(13), "Program Aborted!"));
  ExpectListingUntouched();
}

// The first line names the listing exactly, blanks and all; the lines after
// it are not read.
TEST_F(ProgramTest, AMissingListingIsReportedByTheNameInTheConfiguration) {
  struct Case {
    const char* config;
    const char* shown;
  };
  for (const Case& c : {Case{"DIR9 \r\n", "Unable to Locate DIR9  - File Not Found!"},
                        Case{"DIR7\r\nDIR1\r\n", "Unable to Locate DIR7 - File Not Found!"}}) {
    Screen screen;
    FakeConsole console(screen);
    console.Type("x");
    WriteFileBytes("dabrin.cfg", c.config);
    EXPECT_EQ(kExitStopped, RunDialogue(screen, console, clock_, PosixFileCalls())) << c.config;
    EXPECT_TRUE(Shows(screen.RowText(10), c.shown)) << c.config;
    // Neither a work file nor a backup has been made by the time the listing is found missing.
    EXPECT_EQ((std::set<std::string>{"DIR1", "dabrin.cfg"}), Names()) << c.config;
  }
}

TEST_F(ProgramTest, AnEmptyFirstLineNamesAnEmptyFileName) {
  WriteFileBytes("dabrin.cfg", "\r\nDIR1\r\n");
  EXPECT_EQ(kExitStopped, Run("x"));
  // Two blanks stand where the empty name would be. The file does have a first line, so this is a
  // missing file and not the fatal stop that an empty dabrin.cfg causes.
  EXPECT_TRUE(Shows(screen_.RowText(10), "Unable to Locate  - File Not Found!"));
  ExpectListingUntouched();
}

TEST_F(ProgramTest, AConfigurationFileInCapitalsIsFound) {
  fs::rename("dabrin.cfg", "DABRIN.CFG");
  EXPECT_EQ(kExitDone, Run("x14\r"));
  EXPECT_EQ(kRewritten, ReadFileBytes("DIR1"));
  EXPECT_EQ(kListing, ReadFileBytes("DIR1.BAK"));
}

TEST_F(ProgramTest, AnEmptyConfigurationFileIsAFatalStop) {
  WriteFileBytes("dabrin.cfg", "");
  // The x is for the splash and the y for the line "Hit any key to return to system"; the checks
  // below make sure that both are used up.
  EXPECT_EQ(kExitStopped, Run("xy"));
  // The prompt's line end on row 24 scrolls the screen up by one row.
  EXPECT_EQ("                          <Press any key to continue>", screen_.RowText(19));
  EXPECT_EQ("Input past end of file while reading dabrin.cfg", screen_.RowText(21));
  EXPECT_EQ("", screen_.RowText(22));
  EXPECT_EQ("Hit any key to return to system", screen_.RowText(23));
  EXPECT_EQ(24, screen_.CursorRow());
  EXPECT_EQ(2, console_.keystroke_waits());
  EXPECT_FALSE(console_.typed_keys_left());
}

TEST_F(ProgramTest, AnOldWorkFileAndLeftoverAtSignFilesAreRemoved) {
  // If the run added to this file instead of starting it anew, LEFT.ZIP would turn up in the new
  // listing.
  WriteFileBytes("DIR1.###", "LEFT.ZIP  1  01-01-94 from a run that stopped\r\n");
  WriteFileBytes("OLD.@@@", "x");
  WriteFileBytes("TEMP.@@@", "x");
  fs::create_directory("sub");
  // The clearing must stay in the current directory and not go down into others.
  WriteFileBytes("sub/KEEP.@@@", "x");
  EXPECT_EQ(kExitDone, Run("x14\r"));
  EXPECT_EQ(kRewritten, ReadFileBytes("DIR1"));
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg", "sub"}), Names());
  EXPECT_TRUE(fs::exists("sub/KEEP.@@@"));
}

TEST_F(ProgramTest, CtrlCAtTheDaysQuestionIsAFatalStopBeforeAnyFileIsTouched) {
  WriteFileBytes("OLD.@@@", "x");
  // The \x03 is Ctrl-C and ends before the y, which is no hexadecimal digit. The 12 has been typed
  // but not entered; the y answers the wait that follows the stop.
  EXPECT_EQ(kExitStopped, Run("x12\x03y"));
  EXPECT_EQ("Number of days to remain unchanged? ? 12", screen_.RowText(19));
  EXPECT_EQ("*Break* at the days question", screen_.RowText(20));
  EXPECT_EQ("", screen_.RowText(21));
  EXPECT_EQ("Hit any key to return to system", screen_.RowText(22));
  EXPECT_EQ(2, console_.keystroke_waits());
  ExpectListingUntouched();
  EXPECT_FALSE(fs::exists("DIR1.###"));
  EXPECT_TRUE(fs::exists("OLD.@@@"));
}

TEST_F(ProgramTest, InputEndingAtTheDaysQuestionStopsWithoutWaiting) {
  // The keys run out before a carriage return, so the 1 never becomes an answer. The closing line
  // is still shown, though no key can come.
  EXPECT_EQ(kExitStopped, Run("x1"));
  EXPECT_EQ("Input past end of file at the days question", screen_.RowText(20));
  EXPECT_EQ("Hit any key to return to system", screen_.RowText(22));
  ExpectListingUntouched();
}

TEST_F(ProgramTest, GivingUpTheCountdownEndsWithTheRenameFailedScreen) {
  // While the lock is held the listing cannot be replaced, so the run, its pass already done, goes
  // into the countdown. The key in second 2 gives it up.
  HeldLock lock("DIR1");
  console_.KeyDuringSecond(2);
  EXPECT_EQ(kExitStopped, Run("x14\r"));
  EXPECT_TRUE(Shows(console_.last_countdown_screen(), "Date Changes    : 2"));
  EXPECT_TRUE(Shows(screen_.RowText(13), "Failed Attempt At Renaming DIR1"));
  ExpectListingUntouched();
  EXPECT_FALSE(fs::exists("DIR1.###"));
}

TEST_F(ProgramTest, ASignalDuringTheCountdownLeavesTheListingAndRemovesTheWorkFile) {
  HeldLock lock("DIR1");
  console_.SignalDuringSecond(3, SIGTERM);
  // The exit status tells which signal ended the run: the base plus the signal's number.
  EXPECT_EQ(kExitSignalBase + SIGTERM, Run("x14\r"));
  ExpectListingUntouched();
  EXPECT_FALSE(fs::exists("DIR1.###"));
}

// The board software adds an upload while the run waits for the listing: the
// listing is read again, and the upload is kept in the new listing.
TEST_F(ProgramTest, AListingChangedDuringTheCountdownIsReadAgain) {
  auto lock = std::make_unique<HeldLock>("DIR1");
  const std::string upload = NameAndSize("NEWUP.ZIP", "1234") + "12-20-24 Just uploaded\r\n";
  // The upload is written before the lock is let go, so the run cannot get hold of the listing
  // while it is still unchanged.
  console_.OnSecond([&](int second) {
    if (second != 1) return;
    WriteFileBytes("DIR1", kListing + upload);
    lock->Release();
  });
  EXPECT_EQ(kExitDone, Run("x14\r"));
  EXPECT_EQ(9, console_.seconds());
  // The upload is dated 12-20-24, after the cutoff of 12-11-2024, and carries no note, so it
  // passes through as it is. The backup below holds it too, being the listing as last read.
  EXPECT_EQ(kRewritten + upload, ReadFileBytes("DIR1"));
  EXPECT_EQ(kListing + upload, ReadFileBytes("DIR1.BAK"));
  EXPECT_EQ((std::set<std::string>{"DIR1", "DIR1.BAK", "dabrin.cfg"}), Names());
}

TEST_F(ProgramTest, ASignalLeavesAFileThatTookTheWorkFilesNameAlone) {
  HeldLock lock("DIR1");
  // From the first second on, the name belongs to a new file with other contents. Removing the
  // work file by name alone would delete it, so the run has to notice that the file is no longer
  // its own.
  console_.OnSecond([](int) {
    fs::remove("DIR1.###");
    WriteFileBytes("DIR1.###", "another program's file");
  });
  console_.SignalDuringSecond(2, SIGHUP);
  EXPECT_EQ(kExitSignalBase + SIGHUP, Run("x14\r"));
  EXPECT_EQ("another program's file", ReadFileBytes("DIR1.###"));
  ExpectListingUntouched();
}

TEST_F(ProgramTest, AListingChangedDuringThePassIsReadAgainWithTheChange) {
  int reads = 0;
  // A local class cannot use the variables of the function around it, so the counter is handed in
  // by reference.
  class ChangingOnce : public FakeConsole {
   public:
    ChangingOnce(const Screen& screen, int& reads) : FakeConsole(screen), reads_(reads) {}
    void ThrowIfStopped() override {
      // Only the first call changes the listing. With a change at each call, the pass made again
      // would find the listing changed once more.
      if (++reads_ == 1) WriteFileBytes("DIR1", ReadFileBytes("DIR1") + "UP.ZIP\r\n");
    }

   private:
    int& reads_;
  } console(screen_, reads);
  console.Type("x14\r");
  EXPECT_EQ(kExitDone, RunDialogue(screen_, console, clock_, PosixFileCalls()));
  // The added line has a name but no size or date, and is carried over as it stands.
  EXPECT_EQ(kRewritten + "UP.ZIP\r\n", ReadFileBytes("DIR1"));
  EXPECT_EQ(kListing + "UP.ZIP\r\n", ReadFileBytes("DIR1.BAK"));
}

}  // namespace
}  // namespace dabrin
