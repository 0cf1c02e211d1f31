/*
 * Runs short shell scripts inside a pseudo-terminal and checks that the harness reports the
 * screen, raw output, keys, resizing and program end correctly. A test starts a session, blocks in
 * a wait function, which is what feeds program output to the emulator, and then queries the screen
 * as that wait left it. Scripts that end by themselves are waited out with exit status 0 before
 * the queries. Scripts that must stay alive print a marker first, so that signals, keys and
 * resizes are not sent too early. The last two tests cover the temporary directory and file
 * helpers.
 */
#include "support/pty_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace dabrin {
namespace {

using std::chrono::milliseconds;

// Backslashes in the scripts are doubled so that the shell's printf, not the C++ compiler, turns
// \033 into the escape byte.
PtyOptions Shell(const std::string& script) {
  PtyOptions options;
  options.argv = {"/bin/sh", "-c", script};
  return options;
}

// Runs a script that prints and ends, and waits until all it printed is on the screen.
void RunToEnd(PtySession& session) {
  // ASSERT_TRUE returns from this helper only, so after a failure the calling test still runs its
  // own expectations.
  ASSERT_TRUE(session.WaitForExitCode(0));
}

// The escape is kept as printable text because it serves both as part of the script and as the
// trace label.
struct ColourCase {
  const char* sgr;
  int foreground;
  int background;
};

TEST(PtySessionColours, ReadsPaletteIndicesBackFromEscapes) {
  // Colours carry over from one X to the next, so a case has to set or reset both. Codes 30-37 and
  // 40-47 give 0-7, while 90-97 and 100-107 give 8-15: 93 is 93 - 90 + 8 = 11.
  const ColourCase cases[] = {
      {"\\033[30;47m", 0, 7},
      {"\\033[31;40m", 1, 0},
      {"\\033[37;44m", 7, 4},
      {"\\033[90;41m", 8, 1},
      {"\\033[97;46m", 15, 6},
      {"\\033[93;100m", 11, 8},
      {"\\033[38;5;12;48;5;3m", 12, 3},
      {"\\033[0m", kPtyDefaultColour, kPtyDefaultColour},
      {"\\033[39;42m", kPtyDefaultColour, 2},
  };
  std::string script = "printf '";
  // The cases share row 1, one X apiece, so the case at index i is read back from column i + 1.
  for (const ColourCase& c : cases)
    script += std::string(c.sgr) + "X";
  PtySession session(Shell(script + "'"));
  RunToEnd(session);
  int column = 1;
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.sgr);
    EXPECT_EQ(U'X', session.CharAt(1, column));
    EXPECT_EQ(c.foreground, session.ForegroundAt(1, column));
    EXPECT_EQ(c.background, session.BackgroundAt(1, column));
    ++column;
  }
}

TEST(PtySessionColours, MapsRgbBackToThePaletteAndRejectsOthers) {
  // 224,0,0 and 255,255,255 are libvterm's own red (1) and bright white (15).
  PtySession session(
      Shell("printf '\\033[38;2;224;0;0;48;2;255;255;255mA\\033[38;2;1;2;3mB\\033[0m'"));
  RunToEnd(session);
  EXPECT_EQ(1, session.ForegroundAt(1, 1));
  EXPECT_EQ(15, session.BackgroundAt(1, 1));
  EXPECT_EQ(kPtyUnmatchedColour, session.ForegroundAt(1, 2));
}

TEST(PtySessionColours, PcColourNumbersSwapRedAndBlue) {
  // Indexed by ANSI number. Swapping bits 0 and 2 leaves the brightness bit alone: 11 is binary
  // 1011, which becomes 1110, or 14.
  const int pc_for_ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int ansi = 0; ansi < 16; ++ansi)
    EXPECT_EQ(pc_for_ansi[ansi], PcColourFromAnsi(ansi));
  EXPECT_EQ(-1, PcColourFromAnsi(kPtyDefaultColour));
  EXPECT_EQ(-1, PcColourFromAnsi(16));
}

TEST(PtySessionColours, PcAttributeIsPcForegroundPlusSixteenTimesPcBackground) {
  // Bright yellow on blue is PC yellow (14) on PC blue (1); grey on black is 7.
  PtySession session(Shell("printf '\\033[0;93;44mA\\033[0;37;40mB\\033[0mC\\033[0;37;101mD'"));
  RunToEnd(session);
  // 93 is ANSI 11 and PC 14; 44 is ANSI 4 and PC 1, so the attribute is 30.
  EXPECT_EQ(14 + 16 * 1, session.PcAttributeAt(1, 1));
  EXPECT_EQ(7, session.PcAttributeAt(1, 2));
  EXPECT_EQ(-1, session.PcAttributeAt(1, 3)) << "default colours are not grey on black";
  // 101 is ANSI 9, which is PC 12 and too high for a background.
  EXPECT_EQ(-1, session.PcAttributeAt(1, 4)) << "no PC background above 7";
}

TEST(PtySessionCells, ReadsTextAttributes) {
  // The 0 in front of the later codes clears the previous attribute, so N ends up with none.
  PtySession session(Shell("printf '\\033[1mB\\033[0;4mU\\033[0;7mR\\033[0;3mI\\033[0mN'"));
  RunToEnd(session);
  EXPECT_TRUE(session.CellAt(1, 1).bold);
  EXPECT_TRUE(session.CellAt(1, 2).underline);
  EXPECT_TRUE(session.CellAt(1, 3).reverse);
  EXPECT_TRUE(session.CellAt(1, 4).italic);
  PtyCell plain = session.CellAt(1, 5);
  EXPECT_FALSE(plain.bold || plain.underline || plain.reverse || plain.italic || plain.blink);
}

TEST(PtySessionCells, ReadsUtf8BoxCharactersAsCodePoints) {
  // The box characters take three bytes but one cell each, so columns count cells, not bytes. The
  // wide character fills columns 1 and 2, which puts x in column 3.
  PtySession session(Shell("printf '\\033[3;5H╔═╗\\033[4;5H║░║\\033[5;1H中x'"));
  RunToEnd(session);
  EXPECT_EQ(U'╔', session.CharAt(3, 5));
  EXPECT_EQ(U'═', session.CharAt(3, 6));
  EXPECT_EQ(U'╗', session.CharAt(3, 7));
  EXPECT_EQ(U'░', session.CharAt(4, 6));
  EXPECT_EQ("    ╔═╗", session.RowText(3));
  EXPECT_EQ("    ║░║", session.RowText(4));
  // Starts one column left of the box and ends one past it, so both blanks must survive.
  EXPECT_EQ(" ╔═╗ ", session.TextAt(3, 4, 5));
  EXPECT_EQ(2, session.CellAt(5, 1).width);
  EXPECT_EQ(U'\0', session.CharAt(5, 2)) << "right half of the wide character";
  EXPECT_EQ(U'x', session.CharAt(5, 3));
  // The right half contributes no text, so no gap appears before x.
  EXPECT_EQ("中x", session.RowText(5));
}

TEST(PtySessionCells, BlankAndOffScreenCellsReadAsBlanks) {
  PtySession session(Shell("printf 'ab   '"));
  RunToEnd(session);
  EXPECT_EQ("ab", session.RowText(1)) << "trailing blanks are trimmed";
  // Column 3 holds a printed blank, (2, 1) was never written, and row 26 and column 81 lie just
  // outside the 25 by 80 screen.
  EXPECT_EQ(U' ', session.CharAt(1, 3));
  EXPECT_EQ(U' ', session.CharAt(2, 1));
  EXPECT_EQ(U' ', session.CharAt(26, 1));
  EXPECT_EQ(U' ', session.CharAt(1, 81));
  EXPECT_EQ("", session.RowText(25));
}

TEST(PtySessionCursor, FollowsCursorMovesAndStaysInTheLastColumn) {
  // The sleep keeps the program alive during the checks; the session's destructor kills it.
  PtySession session(Shell("printf '\\033[5;10HX\\033[12;3H'; sleep 30"));
  ASSERT_TRUE(session.WaitForCursor(12, 3));
  EXPECT_EQ(U'X', session.CharAt(5, 10));
  EXPECT_EQ((PtyPosition{12, 3}), session.Cursor());

  // Ten digits from column 71 end exactly in column 80, and the wrap happens only when another
  // character is printed.
  PtySession full_row(Shell("printf '\\033[2;71H0123456789'"));
  RunToEnd(full_row);
  EXPECT_EQ((PtyPosition{2, 80}), full_row.Cursor()) << "pending wrap keeps column 80";
}

TEST(PtySessionScreen, CountsScrolledLinesAndBells) {
  // The newline after 30 moves the cursor to a 31st line, so 31 - 25 = 6 lines scroll off, 7 is on
  // top and row 25 stays blank.
  PtySession session(Shell("seq 1 30; printf '\\a\\a'"));
  RunToEnd(session);
  EXPECT_EQ("7", session.RowText(1));
  EXPECT_EQ("30", session.RowText(24));
  EXPECT_EQ(6, session.ScrolledOffLines());
  EXPECT_EQ(2, session.BellCount());
}

TEST(PtySessionScreen, DumpNumbersRowsAndShowsTheCursor) {
  PtySession session(Shell("printf 'first\\r\\nsecond'"));
  RunToEnd(session);
  std::string dump = session.ScreenDump();
  // "second" fills columns 1 to 6, leaving the cursor in column 7.
  EXPECT_NE(std::string::npos, dump.find("cursor at (row 2, column 7)")) << dump;
  EXPECT_NE(std::string::npos, dump.find("  1|first\n  2|second\n")) << dump;
  EXPECT_NE(std::string::npos, dump.find(" 25|\n")) << dump;
}

TEST(PtySessionOutput, KeepsEveryByteWritten) {
  PtySession session(Shell("printf 'abc\\033[1mdef'"));
  RunToEnd(session);
  EXPECT_EQ("abc\x1b[1mdef", session.Output());
  // Three letters, four bytes of escape sequence and three letters; the escape is counted although
  // it draws nothing.
  EXPECT_EQ(10u, session.BytesRead());
}

TEST(PtySessionOutput, ReadsAllOfALargeOutput) {
  PtySession session(Shell("i=0; while [ $i -lt 2000 ]; do echo line$i; i=$((i+1)); done"));
  RunToEnd(session);
  EXPECT_EQ("line1999", session.RowText(24));
  // "line" and the number, then CR LF: 10 lines of 7 bytes, 90 of 8, 900 of 9, 1000 of 10.
  EXPECT_EQ(70u + 720u + 8100u + 10000u, session.BytesRead());
}

TEST(PtySessionKeys, CatEchoesTypedKeysAndEndsOnEndOfInput) {
  PtyOptions options;
  options.argv = {"cat"};
  PtySession session(options);
  // The terminal turns the carriage return into a newline, which releases the line to cat. Row 1
  // is the echo and row 2 is cat's copy.
  session.SendKeys("hello\r");
  ASSERT_TRUE(session.WaitForRow(2, "hello"));
  EXPECT_EQ("hello", session.RowText(1)) << "the terminal's echo";
  // Ctrl-D means end of input only at the start of a line, which the earlier carriage return
  // ensures.
  session.SendKeys("\x04");
  EXPECT_TRUE(session.WaitForExitCode(0));
}

TEST(PtySessionKeys, AnswersTheTerminalsCursorPositionQuery) {
  // Echo and line buffering go off first, or the reply would be printed and held back until a
  // newline. The answer, ESC [ 3 ; 7 R, is the six bytes dd reads; it must reach the program
  // during the wait below, or dd blocks. od prints it as hex so that the emulator does not
  // interpret it.
  PtySession session(
      Shell("stty -echo -icanon min 1; printf '\\033[3;7H\\033[6n'; "
            "reply=$(dd bs=1 count=6 2>/dev/null); printf '\\033[10;1H'; "
            "printf '%s' \"$reply\" | od -An -tx1"));
  EXPECT_TRUE(session.WaitForText("1b 5b 33 3b 37 52"));
  EXPECT_TRUE(session.WaitForExitCode(0));
}

TEST(PtySessionResize, ProgramSeesTheNewSize) {
  // The first read holds the script until the resize is done, and the second keeps it alive while
  // the screen is checked.
  PtySession session(Shell("stty size; read line; stty size; printf '\\033[1;100HE'; read line"));
  ASSERT_TRUE(session.WaitForText("25 80"));
  session.Resize(30, 100);
  EXPECT_EQ(30, session.Rows());
  EXPECT_EQ(100, session.Columns());
  session.SendKeys("\r");
  ASSERT_TRUE(session.WaitForText("30 100"));
  // The size text may arrive before the E, so this needs its own wait. Column 100 exists only if
  // the emulator was widened too.
  ASSERT_TRUE(session.WaitUntil([&] { return session.CharAt(1, 100) == U'E'; }, "E in column 100"));
  session.SendKeys("\r");
  EXPECT_TRUE(session.WaitForExitCode(0));
}

TEST(PtySessionResize, ProgramGetsSigwinch) {
  // A shell runs a trap only after its foreground command finishes, so short sleeps keep the delay
  // small. "ready" is printed once the trap is set.
  PtySession session(Shell("trap 'echo winch' WINCH; echo ready; while :; do sleep 0.05; done"));
  ASSERT_TRUE(session.WaitForText("ready"));
  // The size must really change from the default 25 rows, since setting the same size raises no
  // signal.
  session.Resize(24, 80);
  EXPECT_TRUE(session.WaitForText("winch"));
}

TEST(PtySessionStart, StartsWithTheGivenSizeEnvironmentAndDirectory) {
  ScopedTempDir directory;
  // ${HOME-none} gives "none" only if HOME is unset, not merely empty.
  PtyOptions options = Shell("stty size; echo \"$TERM/$DABRIN_PROBE/${HOME-none}\"; pwd -P");
  options.rows = 24;
  options.columns = 90;
  options.set_env["DABRIN_PROBE"] = "probe";
  options.unset_env.push_back("HOME");
  options.working_directory = directory.path();
  PtySession session(options);
  RunToEnd(session);
  EXPECT_EQ("24 90", session.RowText(1));
  EXPECT_EQ("xterm-256color/probe/none", session.RowText(2));
  // canonical resolves symbolic links just as pwd -P does, so the two paths can be compared.
  EXPECT_EQ(std::filesystem::canonical(directory.path()).string(), session.RowText(3));
}

TEST(PtySessionStart, ProgramThatCannotRunExitsWith127) {
  PtyOptions options;
  options.argv = {"/nonexistent/dabrin-probe"};
  PtySession session(options);
  EXPECT_TRUE(session.WaitForExitCode(127));
  // The message can still be found after the exit because the screen outlives the program.
  EXPECT_TRUE(session.WaitForText("cannot run /nonexistent/dabrin-probe"));
}

// An exit leaves signal at 0, and a killing signal leaves exit_code at -1.
struct EndCase {
  const char* script;
  bool exited;
  int exit_code;
  int signal;
};

TEST(PtySessionExit, ReportsExitStatusOrSignal) {
  // $$ is the shell's own process id, so those scripts kill the very process the session watches.
  const EndCase cases[] = {
      {"exit 0", true, 0, 0},
      {"exit 3", true, 3, 0},
      {"kill -TERM $$", false, -1, SIGTERM},
      {"kill -KILL $$", false, -1, SIGKILL},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.script);
    PtySession session(Shell(c.script));
    PtyExit end = session.WaitForExit();
    EXPECT_FALSE(end.running);
    EXPECT_EQ(c.exited, end.exited);
    EXPECT_EQ(c.exit_code, end.exit_code);
    EXPECT_EQ(c.signal, end.signal);
  }
}

TEST(PtySessionExit, SignalsReachTheProgram) {
  // exec puts sleep in the shell's process, so the signal hits the session's own process id and
  // its death is reported directly.
  PtySession session(Shell("echo ready; exec sleep 30"));
  ASSERT_TRUE(session.WaitForText("ready"));
  session.SendSignal(SIGTERM);
  PtyExit end = session.WaitForExit();
  EXPECT_EQ(SIGTERM, end.signal) << end.Describe();
  EXPECT_EQ("killed by signal 15 (Terminated)", end.Describe());
}

TEST(PtySessionExit, KillEndsTheProgramAndItsChildren) {
  // A non-interactive shell keeps the background sleep in its own process group, the one Kill
  // signals.
  PtySession session(Shell("sleep 30 & echo ready; wait"));
  ASSERT_TRUE(session.WaitForText("ready"));
  session.Kill();
  EXPECT_EQ(SIGKILL, session.WaitForExit().signal);
}

TEST(PtySessionWaits, TimeoutDescribesTheWaitAndDumpsTheScreen) {
  PtySession session(Shell("echo visible; sleep 30"));
  ASSERT_TRUE(session.WaitForText("visible"));
  ::testing::AssertionResult result = session.WaitForText("absent", milliseconds(50));
  EXPECT_FALSE(result);
  std::string message = result.message();
  EXPECT_NE(std::string::npos, message.find("waiting for the screen to show \"absent\""))
      << message;
  EXPECT_NE(std::string::npos, message.find("  1|visible\n")) << message;
  // A timed-out wait is not an ending: the program is still in its sleep.
  EXPECT_TRUE(session.WaitForExit(milliseconds(50)).running);
  EXPECT_FALSE(session.WaitForExitCode(0, milliseconds(50)));
}

TEST(PtySessionWaits, FailsAtOnceWhenTheProgramHasEnded) {
  PtySession session(Shell("echo done; exit 4"));
  ::testing::AssertionResult result = session.WaitForRow(1, "never");
  EXPECT_FALSE(result);
  std::string message = result.message();
  // This wording tells an early end from a timeout, which would otherwise fail the wait as well.
  EXPECT_NE(std::string::npos, message.find("the program ended (exit status 4) before row 1"))
      << message;
  ::testing::AssertionResult exit_result = session.WaitForExitCode(0);
  EXPECT_NE(std::string::npos, std::string(exit_result.message()).find("ended with exit status 4"));
}

TEST(PtySessionWaits, QuietAfterTheProgramStopsWriting) {
  PtySession session(Shell("echo one; echo two; sleep 30"));
  ASSERT_TRUE(session.WaitForRow(2, "two"));
  EXPECT_TRUE(session.WaitForQuiet(milliseconds(200)));
  // A minute of silence cannot pass within 50 ms, so this has to time out while the sleep holds
  // the terminal open.
  EXPECT_FALSE(session.WaitForQuiet(milliseconds(60000), milliseconds(50)));
}

TEST(ScopedTempDirTest, HoldsFilesAndRemovesItselfEvenWhenLocked) {
  // Declared outside the block so that the path is still known after the directory object is
  // destroyed.
  std::filesystem::path kept;
  {
    ScopedTempDir directory;
    kept = directory.path();
    ASSERT_TRUE(std::filesystem::is_directory(kept));
    // The explicit length keeps the bytes after the NUL. CR LF, 0x1a and 0xff would show up any
    // text translation.
    const std::string bytes("line\r\n\0\x1a\xff", 9);
    WriteFileBytes(directory / "DIR1", bytes);
    EXPECT_EQ(bytes, ReadFileBytes(directory / "DIR1"));
    std::filesystem::create_directory(directory / "locked");
    WriteFileBytes(directory / "locked" / "file", "x");
    // Mode 0 stops an ordinary user from listing or entering the directory, so cleanup has to cope
    // with that to remove the file inside.
    chmod((directory / "locked").c_str(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(ScopedTempDirTest, FileErrorsNameTheFile) {
  ScopedTempDir directory;
  try {
    ReadFileBytes(directory / "missing.cfg");
    FAIL() << "no error for a missing file";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find("missing.cfg: No such file"))
        << error.what();
  }
  // The parent directories do not exist, and writing must report that rather than create them.
  EXPECT_THROW(WriteFileBytes(directory / "no" / "such" / "dir", "x"), std::runtime_error);
}

}  // namespace
}  // namespace dabrin
