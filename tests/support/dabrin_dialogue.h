#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/dabrin_binary.h"
#include "support/pty_session.h"
#include "support/screen_texts.h"
#include "support/test_board.h"

namespace dabrin {

// dabrin in a pseudo-terminal in `directory`; or `argv`, a program that
// starts it, such as a shell or setpriv.
inline PtyOptions DabrinIn(const std::filesystem::path& directory,
                           std::vector<std::string> argv = {kDabrin}) {
  PtyOptions options;
  options.argv = std::move(argv);
  options.working_directory = directory;
  return options;
}

// Through the splash screen to the days question.
inline void ToTheDaysQuestion(PtySession& session) {
  ASSERT_TRUE(session.WaitForText(kSplashPrompt));
  session.SendKeys("x");
  ASSERT_TRUE(session.WaitForText(kDaysQuestion));
}

// Through the splash screen to the days question, answered with `answer`.
inline void AnswerDaysQuestion(PtySession& session, const std::string& answer) {
  ToTheDaysQuestion(session);
  session.SendKeys(answer + "\r");
}

// The process that `parent` started, such as dabrin under the shell of a
// session while it shows its screens; -1 when there is none.
inline pid_t ChildOf(pid_t parent) {
  const std::string pid = std::to_string(parent);
  std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

// The sample board after a run that gave up or stopped: its listing as it
// was, no backup.
inline void ExpectListingUntouched(const TestBoard& board) {
  EXPECT_EQ(SampleListing(), ReadFileBytes(board.listing()));
  EXPECT_FALSE(std::filesystem::exists(board.backup()));
}

// The sample board after a run 14 days back: the rewritten listing, the old
// one as its backup, no work file.
inline void ExpectReplaced(const TestBoard& board) {
  EXPECT_EQ(RewrittenSample(), ReadFileBytes(board.listing()));
  EXPECT_EQ(SampleListing(), ReadFileBytes(board.backup()));
  EXPECT_FALSE(std::filesystem::exists(board.work_file()));
}

}  // namespace dabrin
