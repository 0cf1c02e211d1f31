/*
 * Starts the probe program, types keys at it and compares what the terminal shows with a Screen
 * model built in the test. Both sides draw through the same functions of probe_scenes.h, so a
 * mismatch points at the console between Screen and terminal. PtySession holds the emulated
 * terminal; tests wait for a known text or screen before sending the next key, because the probe
 * runs as a separate process. The last tests replace one or both ends with pipes or files and
 * check the plain text written there and the exit status.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "probe_scenes.h"
#include "screen/screen.h"
#include "support/pty_session.h"
#include "support/scratch_files.h"
#include "support/screen_texts.h"
#include "terminal/cp437.h"

namespace dabrin {
namespace {

const std::string kProbe = DABRIN_TERMINAL_PROBE;

// The mode becomes the probe's first argument; a name its Run does not know ends it with status 2.
PtyOptions Probe(const std::string& mode, int rows = 25, int columns = 80) {
  PtyOptions options;
  options.argv = {kProbe, mode};
  options.rows = rows;
  options.columns = columns;
  return options;
}

// The emulator's cells, glyphs, colours and cursor against the model's, for
// the rows the terminal has.
::testing::AssertionResult ShowsModel(const PtySession& terminal, const Screen& model) {
  // With 24 rows, model row 25 is not compared; with 30, the terminal's rows below the model are
  // not looked at.
  const int rows = std::min(terminal.Rows(), kScreenRows);
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& cell = model.At(row, column);
      // The model stores code page 437 bytes and the emulator Unicode, so byte 0xC9 has to be
      // looked up as U+2554 before the two can be compared.
      if (terminal.CharAt(row, column) != Cp437CodePoint(cell.character) ||
          terminal.PcAttributeAt(row, column) != cell.attribute) {
        return ::testing::AssertionFailure()
               << "cell " << row << "," << column << " should be byte " << int{cell.character}
               << " in attribute " << int{cell.attribute} << ", is U+" << std::hex
               << int(terminal.CharAt(row, column)) << std::dec << " in attribute "
               << terminal.PcAttributeAt(row, column) << "\n"
               << terminal.ScreenDump();
      }
    }
  }
  // The model's cursor may be where the terminal has no cell: in a 24-row terminal, model row 25
  // is expected at row 24.
  const PtyPosition cursor{std::min(model.CursorRow(), rows),
                           std::min(model.CursorColumn(), kScreenColumns)};
  if (!(terminal.Cursor() == cursor)) {
    return ::testing::AssertionFailure()
           << "cursor at " << terminal.Cursor() << ", should be at " << cursor;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult WaitForModel(PtySession& terminal, const Screen& model) {
  const auto result =
      terminal.WaitUntil([&] { return ShowsModel(terminal, model); }, "the model's screen");
  // After a timeout the comparison runs once more, so that the failure names the first wrong cell
  // and dumps the screen instead of only reporting that time ran out.
  return result ? result : ShowsModel(terminal, model);
}

TEST(TerminalConsole, ShowsEveryGlyphAndColourPairThenOnlyTheChange) {
  Screen model;
  DrawGlyphsAndColours(model);
  PtySession terminal(Probe("scene"));
  ASSERT_TRUE(WaitForModel(terminal, model));
  EXPECT_FALSE(terminal.AltScreenActive());

  // Counted only after the first picture is complete, so the difference below covers the redraw
  // after the key and nothing of the full drawing.
  const std::size_t before = terminal.BytesRead();
  ChangeAFewCells(model);
  terminal.SendKeys("x");
  ASSERT_TRUE(WaitForModel(terminal, model));
  EXPECT_LT(terminal.BytesRead() - before, 100u) << "a few cells changed";

  // The last screen stays, the cursor where the model's is, for the prompt.
  terminal.SendKeys("q");
  ASSERT_TRUE(terminal.WaitForExitCode(0));
  EXPECT_TRUE(ShowsModel(terminal, model));
  EXPECT_TRUE(terminal.CursorVisible());
  EXPECT_FALSE(terminal.AltScreenActive());
}

// No key is sent here, so the probe stays in its first AwaitKeystroke and does not draw the scene
// again: each new picture has to come from the console itself, from what Screen still holds.
TEST(TerminalConsole, ResizeRedrawsTheScreen) {
  Screen model;
  DrawGlyphsAndColours(model);
  PtySession terminal(Probe("scene"));
  ASSERT_TRUE(WaitForModel(terminal, model));
  terminal.Resize(30, 100);
  EXPECT_TRUE(WaitForModel(terminal, model));
  terminal.Resize(24, 80);  // rows 1-24 only
  EXPECT_TRUE(WaitForModel(terminal, model));
  terminal.Resize(20, 60);
  EXPECT_TRUE(terminal.WaitForText("Please make this window at least 80 columns"));
  terminal.Resize(25, 80);
  EXPECT_TRUE(WaitForModel(terminal, model));
}

TEST(TerminalConsole, StartsInASmallTerminalWithTheNotice) {
  PtySession terminal(Probe("scene", 20, 70));
  EXPECT_TRUE(terminal.WaitForText("Please make this window"));
  Screen model;
  DrawGlyphsAndColours(model);
  terminal.Resize(25, 80);
  EXPECT_TRUE(WaitForModel(terminal, model));
}

TEST(TerminalConsole, DecodesKeys) {
  struct KeyCase {
    const char* bytes;
    int code;
  };
  // Both the "\x1b[" and "\x1bO" forms occur, and a lone escape must still come out as 27. Bytes 3
  // and 26, which a terminal in its usual mode turns into signals, must arrive as plain keys. The
  // two UTF-8 bytes of é make one key, 130, its code page 437 byte.
  const KeyCase cases[] = {
      {"\x1b[A", -72},    {"\x1b[B", -80},  {"\x1bOD", -75},  {"\x1b[1;5C", -77},
      {"\x1b[H", -71},    {"\x1b[4~", -79}, {"\x1b[2~", -82}, {"\x1b[3~", -83},
      {"\x1b[5~", -73},   {"\x1b[6~", -81}, {"\x1bOP", -59},  {"\x1b[21~", -68},
      {"\x1b[24~", -134}, {"\x1b", 27},     {"\x7f", 127},    {"\x08", 8},
      {"\x03", 3},        {"\r", 13},       {"a", 97},        {"\xC3\xA9", 130},
      {"\x1a", 26},       {"\x1bx", -45},
  };
  PtySession terminal(Probe("keys"));
  ASSERT_TRUE(terminal.WaitForRow(1, "keys"));
  // Row 1 holds the heading, so case n is shown in row n + 1; more than 24 cases would not fit the
  // 25 rows.
  int row = 2;
  for (const KeyCase& c : cases) {
    terminal.SendKeys(c.bytes);
    // Waiting for each answer keeps the cases apart: bytes sent right behind the lone escape could
    // be taken as part of one sequence.
    EXPECT_TRUE(terminal.WaitForRow(row++, "key" + NumberText(c.code))) << c.code;
  }
  EXPECT_EQ(0, terminal.BellCount());
  terminal.SendKeys("b");
  EXPECT_TRUE(terminal.WaitUntil([&] { return terminal.BellCount() == 1; }, "a beep"));
  terminal.SendKeys("q");
  EXPECT_TRUE(terminal.WaitForExitCode(0));
}

TEST(TerminalConsole, AwaitKeystrokeDiscardsKeysTypedAhead) {
  PtySession terminal(Probe("await"));
  ASSERT_TRUE(terminal.WaitForText("ready"));
  terminal.SendKeys("sabc");  // a, b and c are typed before the second wait
  ASSERT_TRUE(terminal.WaitForText("waiting"));
  // The pause lets the second wait begin and drop a, b and c before z is sent. It also makes that
  // wait last beyond the 0.1 seconds below which WaitedIdle reports idle without having measured
  // anything.
  ASSERT_TRUE(terminal.WaitForQuiet(std::chrono::milliseconds(300)));
  terminal.SendKeys("z");
  EXPECT_TRUE(terminal.WaitForText("second 122"));
  EXPECT_TRUE(terminal.WaitForText("idle")) << "the key wait sleeps in poll";
  EXPECT_EQ("first 115", terminal.RowText(2));
  EXPECT_TRUE(terminal.WaitForExitCode(0));
}

TEST(TerminalConsole, KeyPressedDuringTheOneSecondWaitIsLeftWaiting) {
  PtySession terminal(Probe("wait-new"));
  ASSERT_TRUE(terminal.WaitForText("waiting"));
  terminal.SendKeys("ab");
  EXPECT_TRUE(terminal.WaitForText("found"));
  // The key test has succeeded and 'a' is used up by the time ReadKey runs, so the read gives 98
  // for 'b'.
  EXPECT_TRUE(terminal.WaitForText("next 98"));
  EXPECT_TRUE(terminal.WaitForExitCode(0));
}

TEST(TerminalConsole, KeyTypedBeforeTheOneSecondWaitDoesNotEndIt) {
  PtySession terminal(Probe("wait-typed-ahead"));
  ASSERT_TRUE(terminal.WaitForText("go?"));
  terminal.SendKeys("g");
  ASSERT_TRUE(terminal.WaitForText("busy"));
  // The probe holds back its one-second wait until this key is in its input, so the key counts as
  // typed ahead and not as pressed during the wait.
  terminal.SendKeys("k");
  EXPECT_TRUE(terminal.WaitForText("lasted its second"));
  EXPECT_TRUE(terminal.WaitForText("key waiting"));
  terminal.SendKeys("x");
  EXPECT_TRUE(terminal.WaitForExitCode(0));
}

TEST(TerminalConsole, CounterRaisedAMillionTimesWritesLittle) {
  PtySession terminal(Probe("counter"));
  ASSERT_TRUE(terminal.WaitForText(kStatusPanel));
  ASSERT_TRUE(terminal.WaitForQuiet(std::chrono::milliseconds(100)));
  const std::size_t before = terminal.BytesRead();
  terminal.SendKeys("s");
  ASSERT_TRUE(terminal.WaitForText("done", std::chrono::seconds(60)));
  const std::size_t bytes = terminal.BytesRead() - before;
  // Repeats the end state of the probe's Counter with the last value alone; the cursor must match
  // too, so "done" is printed without a new line here as well.
  Screen model;
  DrawCounterLabel(model);
  ShowCounterValue(model, 1000000);
  model.MoveCursor(20, 1);
  model.PrintText("done", false);
  EXPECT_TRUE(WaitForModel(terminal, model));
  RecordProperty("bytes_for_a_million_counter_steps", static_cast<int>(bytes));
  std::cout << "bytes written while the counter was raised a million times: " << bytes << "\n";
  // Fewer than 100000 bytes for a million steps is under a tenth of a byte per step, which writing
  // every value out could not reach.
  EXPECT_LT(bytes, 100000u);
  terminal.SendKeys("x");
  EXPECT_TRUE(terminal.WaitForExitCode(0));
}

// The probe runs under a shell that records the terminal's settings before
// and after it.
TEST(TerminalConsole, TerminalSettingsRestoredAfterSignalsAndAtTheEnd) {
  // Zero stands for the ordinary end through 'q'.
  for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT, 0}) {
    SCOPED_TRACE(signal_number);
    ScopedTempDir directory;
    PtyOptions options;
    // The argument after the command text becomes $0, so the probe's path needs no quoting inside
    // it. "finished" is echoed last, when all three files have been written.
    options.argv = {"/bin/sh", "-c",
                    "stty -g > before; \"$0\" signal; echo $? > status; stty -g > after; "
                    "echo finished",
                    kProbe};
    options.working_directory = directory.path();
    PtySession terminal(options);
    ASSERT_TRUE(terminal.WaitForText("pid"));
    terminal.SendKeys("e");  // raw mode: taken as a key, not echoed
    ASSERT_TRUE(terminal.WaitForQuiet(std::chrono::milliseconds(100)));
    EXPECT_EQ("", terminal.RowText(2));
    if (signal_number == 0) {
      terminal.SendKeys("q");
    } else {
      const int pid = std::stoi(terminal.RowText(1).substr(3));
      ASSERT_EQ(0, kill(pid, signal_number));
    }
    ASSERT_TRUE(terminal.WaitForText("finished"));
    EXPECT_EQ(ReadFileBytes(directory / "before"), ReadFileBytes(directory / "after"));
    // SIGTERM is 15, giving 143. Shells commonly report the same number for a process the signal
    // killed outright, so it is the comparison of settings above that shows the probe cleaned up.
    const int expected_status = signal_number == 0 ? 0 : 128 + signal_number;
    EXPECT_EQ(std::to_string(expected_status) + "\n", ReadFileBytes(directory / "status"));
  }
}

// `printf ... | dabrin` on a terminal: drawn as usual, keys from the pipe,
// the terminal's settings untouched.
TEST(TerminalConsole, KeysFromAPipeScreenOnTheTerminal) {
  ScopedTempDir directory;
  PtyOptions options;
  options.argv = {"/bin/sh", "-c",
                  "stty -g > before; printf 'x1\\r\\n' | \"$0\" pipe; stty -g > after; "
                  "echo finished",
                  kProbe};
  options.working_directory = directory.path();
  PtySession terminal(options);
  // printf turns its escapes into x, 1, carriage return and line feed. The last two count as one
  // key, 13, so the key test finds nothing, and the final wait meets the end of the input.
  ASSERT_TRUE(terminal.WaitForText("finished"));
  EXPECT_EQ("╔═╗ first", terminal.RowText(1));
  EXPECT_EQ("await 120", terminal.RowText(2));
  EXPECT_EQ("read 13", terminal.RowText(4));
  EXPECT_EQ("test 0", terminal.RowText(5));
  EXPECT_EQ("lasted its second", terminal.RowText(6));
  EXPECT_EQ("Input past end of file", terminal.RowText(7));
  EXPECT_EQ(ReadFileBytes(directory / "before"), ReadFileBytes(directory / "after"));
}

// Runs the probe with `input` as standard input and a file as standard
// output; returns what it wrote.
std::string RunWithPipes(const std::string& input, int* status) {
  ScopedTempDir directory;
  WriteFileBytes(directory / "input", input);
  const std::string command = "'" + kProbe + "' pipe < '" + (directory / "input").string() +
                              "' > '" + (directory / "output").string() + "'";
  const int result = std::system(command.c_str());
  *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return ReadFileBytes(directory / "output");
}

// Runs the probe writing into a pipe that nobody reads; returns its status.
int RunIntoClosedPipe(const std::string& input) {
  ScopedTempDir directory;
  WriteFileBytes(directory / "input", input);
  // The pipeline's own status is that of true, so the probe's is saved to a file from inside the
  // braces. Death by SIGPIPE would show there as 141.
  const std::string command = "{ '" + kProbe + "' pipe < '" + (directory / "input").string() +
                              "'; echo $? > '" + (directory / "status").string() + "'; } | true";
  std::system(command.c_str());
  return std::stoi(ReadFileBytes(directory / "status"));
}

// The last screen of the text form, its empty rows left out.
std::vector<std::string> LastScreen(const std::vector<std::string>& lines) {
  // Needs at least kScreenRows lines; the caller asserts the line count first.
  std::vector<std::string> screen(lines.end() - kScreenRows, lines.end());
  while (!screen.empty() && screen.back().empty())
    screen.pop_back();
  return screen;
}

TEST(TerminalConsole, PlainFormWhereNeitherSideIsATerminal) {
  struct PipeCase {
    const char* name;
    std::string input;
    int status;
    std::size_t screens;  // one per wait, one at the end
    std::vector<std::string> last_screen;
  };
  // In the first case five calls wait (await, read, read, the one-second wait, await) and the end
  // adds one, making 6 screens; the key test adds none. End of input lets the one-second wait run
  // its full time, while the unread q in the second case cuts it short. Status 3 comes from
  // InputEnded, whose text is then the last row.
  const PipeCase cases[] = {
      {"input ends",
       "x1\r\n",
       3,
       6,
       {"╔═╗ first", "await 120", "read 49", "read 13", "test 0", "lasted its second",
        "Input past end of file"}},
      {"keys to the end",
       "x1\nzq",
       0,
       6,
       {"╔═╗ first", "await 120", "read 49", "read 13", "test 1", "ended early", "await 113"}},
      {"no input at all", "", 3, 2, {"╔═╗ first", "Input past end of file"}},
  };
  for (const PipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Usually the reader is gone before the first screen is written.
    EXPECT_EQ(c.status, RunIntoClosedPipe(c.input)) << "no crash on a closed output";
    int status = 0;
    const std::string output = RunWithPipes(c.input, &status);
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(std::string::npos, output.find('\x1b')) << "no escape sequences";
    const std::vector<std::string> lines = LinesOf(output);
    ASSERT_EQ(c.screens * kScreenRows, lines.size()) << output;
    EXPECT_EQ(c.last_screen, LastScreen(lines));
    EXPECT_EQ("╔═╗ first", lines[0]);
  }
}

}  // namespace
}  // namespace dabrin
