// dabrin on the rough terminals and the ways out of a run: closed standard
// descriptors, Alt keys, a slow link, signals, job control, a window made
// small, a terminal that cannot move its cursor. The real binary in a
// pseudo-terminal, usually under a shell, read back through libvterm.

#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/dabrin_dialogue.h"
#include "support/file_locks.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"
#include "support/test_board.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// `script` run by /bin/sh in the board's directory, with dabrin as "$0".
PtyOptions ShellIn(const TestBoard& board, const std::string& script) {
  return DabrinIn(board.path(), {"/bin/sh", "-c", script, kDabrin});
}

TEST(DabrinTerminal, ClosedStandardDescriptorsAreTheEndOfInputNotAHang) {
  struct ClosedCase {
    const char* redirections;
    bool screen_on_the_terminal;
  };
  const ClosedCase cases[] = {{"<&-", true}, {"<&- >&- 2>&-", false}};
  for (const ClosedCase& c : cases) {
    SCOPED_TRACE(c.redirections);
    TestBoard board;
    PtySession session(
        ShellIn(board, std::string("\"$0\" ") + c.redirections + "; echo \"status $?\""));
    ASSERT_TRUE(session.WaitForText("status 1")) << session.ScreenDump();
    if (c.screen_on_the_terminal) {
      EXPECT_TRUE(session.Shows("Input past end of file at the splash screen"))
          << session.ScreenDump();
    }
    ExpectListingUntouched(board);
  }
}

TEST(DabrinTerminal, AltAndAKeyIsOneKeyWithoutACharacter) {
  TestBoard board;
  PtySession session(DabrinIn(board.path()));
  ASSERT_TRUE(session.WaitForText(kSplashPrompt));
  session.SendKeys("\x1bx");  // Alt+X leaves the splash screen and nothing more
  ASSERT_TRUE(session.WaitForText(kDaysQuestion));
  ASSERT_TRUE(session.WaitForQuiet(milliseconds(400)));
  EXPECT_EQ(kDaysQuestion, session.RowText(19));
  session.SendKeys(
      "\x1b"
      "1");  // Alt+1 types no digit: Enter then answers 0
  ASSERT_TRUE(session.WaitForQuiet(milliseconds(400)));
  EXPECT_EQ(kDaysQuestion, session.RowText(19));
  session.SendKeys("\r");
  ASSERT_TRUE(session.WaitForExitCode(0));
  EXPECT_EQ((PtyPosition{23, 1}), session.Cursor()) << "the zero-days exit";
  ExpectListingUntouched(board);
}

// Sends the pieces one by one, `gap` apart; false when this process itself
// was held up so long that two pieces came `longest` or more apart.
bool SendPiecesApart(PtySession& session, const std::vector<const char*>& pieces, milliseconds gap,
                     milliseconds longest) {
  auto sent = std::chrono::steady_clock::now();
  bool within = true;
  for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
    if (piece > 0) std::this_thread::sleep_for(gap);
    session.SendKeys(pieces[piece]);
    const auto now = std::chrono::steady_clock::now();
    if (piece > 0 && now - sent >= longest) within = false;
    sent = now;
  }
  return within;
}

// Each piece comes on its own, well within the quarter of a second that a
// lone Esc is given to become a sequence. Where this test's own process was
// held up past that, the pieces were no slow link but a lone Esc, and the
// try is made again on a fresh board.
TEST(DabrinTerminal, AnArrowKeySplitByASlowLinkIsOneKey) {
  for (int tries = 1;; ++tries) {
    TestBoard board;
    PtySession session(DabrinIn(board.path()));
    ToTheDaysQuestion(session);
    if (!SendPiecesApart(session, {"\x1b", "[", "A"}, milliseconds(40), milliseconds(200))) {
      ASSERT_LT(tries, 10) << "the pieces never came within 200 ms of each other";
      continue;
    }
    ASSERT_TRUE(session.WaitForQuiet(milliseconds(400)));
    EXPECT_EQ(kDaysQuestion, session.RowText(19));
    session.SendKeys("14\r");
    ASSERT_TRUE(session.WaitForText(kSampleSaved));
    EXPECT_TRUE(session.WaitForExitCode(0));
    ExpectReplaced(board);
    return;
  }
}

TEST(DabrinTerminal, AfterASignalThePromptStandsOnALineOfItsOwn) {
  struct SignalCase {
    const char* name;
    bool listing_held;
    int prompt_row;  // the row below the last one drawn
  };
  const SignalCase cases[] = {{"at the days question", false, 20},
                              {"during the countdown", true, 25}};
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestBoard board;
    std::optional<HeldLock> lock;
    if (c.listing_held) lock.emplace(board.listing());
    PtySession session(ShellIn(board, "\"$0\"; printf 'status %s' $?"));
    ToTheDaysQuestion(session);
    session.SendKeys(c.listing_held ? "14\r" : "12");
    ASSERT_TRUE(c.listing_held ? session.WaitForText(kRetryHeading)
                               : session.WaitForRow(19, std::string(kDaysQuestion) + " 12"));
    ASSERT_EQ(0, kill(ChildOf(session.Pid()), SIGTERM));
    ASSERT_TRUE(session.WaitForText("status 143"));
    EXPECT_EQ("status 143", session.RowText(c.prompt_row)) << session.ScreenDump();
    EXPECT_EQ(kPtyDefaultColour, session.CellAt(c.prompt_row, 1).foreground);
    ExpectListingUntouched(board);
  }
}

TEST(DabrinTerminal, TheLastScreenIsWrittenOutOnAWindowMadeSmall) {
  struct SmallCase {
    const char* name;
    bool listing_held;
    const char* message;
  };
  const SmallCase cases[] = {
      {"missing-file screen", false, "Unable to Locate dabrin.cfg - File Not Found!"},
      {"rename-failed screen", true, kRenameFailed},
  };
  for (const SmallCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestBoard board;
    std::optional<HeldLock> lock;
    if (c.listing_held) {
      lock.emplace(board.listing());
    } else {
      fs::remove(board / "dabrin.cfg");
    }
    PtySession session(DabrinIn(board.path()));
    ASSERT_TRUE(session.WaitForText(kSplashPrompt));
    if (c.listing_held) {
      session.SendKeys("x");
      ASSERT_TRUE(session.WaitForText(kDaysQuestion));
      session.SendKeys("14\r");
      ASSERT_TRUE(session.WaitForText(kRetryHeading));
    }
    session.Resize(20, 70);
    ASSERT_TRUE(session.WaitForText(kSmallWindowNotice));
    session.SendKeys("x");
    ASSERT_TRUE(session.WaitForExitCode(1));
    EXPECT_TRUE(session.Shows(c.message)) << session.ScreenDump();
    EXPECT_FALSE(session.Shows(kSmallWindowNotice));
    EXPECT_EQ(1, session.Cursor().column);
    EXPECT_EQ("", session.RowText(session.Cursor().row));
  }
}

// The shell runs dabrin as a job of its own and takes the terminal back
// while it is stopped: its settings are read then, the shell sets sane modes
// to read a line, and `fg` goes on. SIGSTOP cannot be caught, so only
// SIGTSTP can restore the terminal first; after both, the dialogue goes on.
TEST(DabrinTerminal, StopAndContinueFromOutsideRestoreTheTerminalThenTheDialogue) {
  for (int signal_number : {SIGTSTP, SIGSTOP}) {
    SCOPED_TRACE(signal_number);
    TestBoard board;
    PtySession session(ShellIn(board,
                               "set -m; stty -g > before; \"$0\"; stty -g > stopped; stty sane; "
                               "echo stopped; read line; fg > /dev/null; printf 'status %s' $?"));
    ToTheDaysQuestion(session);
    session.SendKeys("1");
    const std::string answered = std::string(kDaysQuestion) + " 1";
    ASSERT_TRUE(session.WaitForRow(19, answered));
    ASSERT_EQ(0, kill(ChildOf(session.Pid()), signal_number));
    ASSERT_TRUE(session.WaitForText("stopped"));
    if (signal_number == SIGTSTP) {
      EXPECT_EQ(ReadFileBytes(board / "before"), ReadFileBytes(board / "stopped"));
    }
    session.SendKeys("\r");
    // Going on, dabrin draws its whole screen again over the shell's lines.
    ASSERT_TRUE(session.WaitUntil([&] { return !session.Shows("stopped"); }, "a redraw"));
    ASSERT_TRUE(session.WaitForRow(19, answered));
    EXPECT_TRUE(session.Shows("Today is "));
    // In raw mode again: the key reaches dabrin at once and is not echoed.
    session.SendKeys("4");
    ASSERT_TRUE(session.WaitForRow(19, answered + "4")) << session.ScreenDump();
    EXPECT_EQ("", session.RowText(20));
    session.SendKeys("\r");
    ASSERT_TRUE(session.WaitForText("status 0"));
    EXPECT_TRUE(session.Shows(kSampleSaved));
    ExpectReplaced(board);
  }
}

TEST(DabrinTerminal, ATerminalThatCannotMoveItsCursorGetsThePlainScreens) {
  for (const char* term : {"dumb", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(term ? term : "unset");
    TestBoard board;
    PtyOptions options = DabrinIn(board.path());
    options.set_env.erase("TERM");
    if (term) {
      options.set_env["TERM"] = term;
    } else {
      options.unset_env.push_back("TERM");
    }
    PtySession session(options);
    ToTheDaysQuestion(session);
    session.SendKeys("14\r");
    ASSERT_TRUE(session.WaitForExitCode(0));
    EXPECT_TRUE(session.Shows(kSampleSaved)) << session.ScreenDump();
    EXPECT_EQ(std::string::npos, session.Output().find('\x1b')) << "no escape sequences";
    EXPECT_EQ(std::string::npos, session.Output().find("saved!\n")) << "lines end in CR LF";
    ExpectReplaced(board);
  }
}

}  // namespace
}  // namespace dabrin
