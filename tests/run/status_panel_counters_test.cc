/*
 * Tests that counter changes reach the panel's rows only when the console can take a frame, or
 * when the pass ends. Each test draws a fresh panel, sends counts through the display interface,
 * then reads back row text, cursor and the number of console updates.
 */
#include "run/dialogue/status_panel_counters.h"

#include <gtest/gtest.h>

#include "screen/screens.h"
#include "support/fake_console.h"

namespace dabrin {
namespace {

constexpr int kYellow = 14;

class LiveCounters : public ::testing::Test {
 protected:
  void SetUp() override { ShowStatusPanel(screen_, "/srv/pcboard/DIR1", "12-11-2024"); }

  void ExpectCursorAfterRow(int row) {
    EXPECT_EQ(row + 1, screen_.CursorRow());
    EXPECT_EQ(1, screen_.CursorColumn());
    EXPECT_EQ(kYellow, screen_.CurrentAttribute());
  }

  // Declaration order matters: the console and the counters are built from the screen, so it must
  // come first.
  Screen screen_;
  FakeConsole console_{screen_};
  StatusPanelCounters counters_{screen_, console_};
  CounterDisplay& display_ = counters_;
};

TEST_F(LiveCounters, DrawAndThenUpdateTheConsole) {
  display_.ShowCounter(Counter::ZipEntries, 3);
  EXPECT_EQ("ZIP Files Found : 3", screen_.RowText(14));
  EXPECT_EQ(1, console_.updates());
}

TEST_F(LiveCounters, AreDrawnForAFrameAndWhenThePassEnds) {
  console_.HoldFrames(true);
  display_.ShowCounter(Counter::LinesRead, 1);
  display_.ShowCounter(Counter::ZipEntries, 1);
  display_.ShowCounter(Counter::LinesRead, 2);
  EXPECT_EQ("Processing line :", screen_.RowText(13));
  EXPECT_EQ(0, console_.updates());

  console_.HoldFrames(false);
  // One call draws both rows: the line count goes straight to 3, and the ZIP count held back
  // earlier appears with it.
  display_.ShowCounter(Counter::LinesRead, 3);
  EXPECT_EQ("Processing line : 3", screen_.RowText(13));
  EXPECT_EQ("ZIP Files Found : 1", screen_.RowText(14));
  EXPECT_EQ(1, console_.updates());
  // Left after the counter that changed last, as drawing each change leaves it.
  ExpectCursorAfterRow(13);

  console_.HoldFrames(true);
  display_.ShowCounter(Counter::DateChanges, 1);
  display_.ShowCounter(Counter::LinesRead, 4);
  EXPECT_EQ("Date Changes    :", screen_.RowText(15));
  // Frames are still held here, so the pending counts reach the screen while the update count
  // stays at 1.
  display_.PassEnded();
  EXPECT_EQ("Processing line : 4", screen_.RowText(13));
  EXPECT_EQ("Date Changes    : 1", screen_.RowText(15));
  EXPECT_EQ(1, console_.updates());
  ExpectCursorAfterRow(13);
}

}  // namespace
}  // namespace dabrin
