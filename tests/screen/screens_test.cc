/*
 * Checks whole screens drawn by the Show functions: text, colour of the texts, and the cursor and
 * colours left for what is printed next. Expected screens are lists of Placed texts, which Compose
 * lays over each other into rows and ExpectRows compares with the Screen. The title, days prompt,
 * status panel and retry panel build on what the screen before them left, so tests and fixtures
 * call them in that order. The screens that clear first are checked over their full area instead.
 */
#include "screen/screens.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/screen_texts.h"

namespace dabrin {
namespace {

// Foreground colours on background 0, where the attribute equals the foreground number, so they
// can be compared with attributes directly.
constexpr int kGrey = 7, kGreen = 10, kCyan = 11, kRed = 12, kYellow = 14, kWhite = 15;

std::string Repeat(std::string_view text, int count) {
  std::string repeated;
  for (int i = 0; i < count; ++i)
    repeated += text;
  return repeated;
}

std::string Blanks(int count) {
  return Repeat(" ", count);
}

// A frame's top or bottom row. Built by appending: GCC 12 warns falsely
// (-Wrestrict) on "literal" + a temporary string.
std::string Bar(std::string_view left, std::string_view fill, int count, std::string_view right) {
  std::string bar(left);
  bar += Repeat(fill, count);
  bar += right;
  return bar;
}

// A path of `length` characters, "/pp...p".
std::string PathOfLength(int length) {
  // The length must be at least 1, since front() on an empty string is undefined. The single '/'
  // marks where the path starts, so a test can see whether its first cell was moved or
  // overwritten.
  std::string path(static_cast<std::size_t>(length), 'p');
  path.front() = '/';
  return path;
}

// A text at its place on the screen, in its colour.
struct Placed {
  // Row and column count from 1 and give the first character. The text must stay within one row,
  // as the helpers below don't wrap it.
  int row;
  int column;
  std::string text;
  int attribute;
};

// The rows that the placed texts make on an otherwise empty screen.
std::map<int, std::string> Compose(const std::vector<Placed>& texts) {
  // Texts are laid down in list order and a later one wins where they overlap, as on the real
  // screen. A frame must therefore come after the texts it cuts into.
  std::map<int, std::string> rows;
  for (const Placed& placed : texts) {
    std::string& row = rows[placed.row];
    const auto end = static_cast<std::size_t>(placed.column - 1) + placed.text.size();
    // Only grows the row: cutting it to a shorter, later text would lose what stands to the right.
    if (row.size() < end) row.resize(end, ' ');
    row.replace(static_cast<std::size_t>(placed.column - 1), placed.text.size(), placed.text);
  }
  for (auto& [row, text] : rows)
    text.erase(text.find_last_not_of(' ') + 1);
  return rows;
}

::testing::AssertionResult InItsColour(const Screen& screen, const Placed& placed) {
  // Blanks inside the text are checked too, since their attribute shows on no other check. It
  // stops at the first wrong cell, to give one message per text.
  for (std::size_t i = 0; i < placed.text.size(); ++i) {
    const int column = placed.column + static_cast<int>(i);
    const int attribute = screen.At(placed.row, column).attribute;
    if (attribute != placed.attribute) {
      return ::testing::AssertionFailure()
             << "row " << placed.row << " column " << column << " has attribute " << attribute
             << ", not " << placed.attribute << " (text \"" << placed.text << "\")";
    }
  }
  return ::testing::AssertionSuccess();
}

// Rows first_row to last_row hold exactly the placed texts, each in its colour.
void ExpectRows(const Screen& screen, const std::vector<Placed>& texts, int first_row = 1,
                int last_row = kScreenRows) {
  const std::map<int, std::string> rows = Compose(texts);
  for (int row = first_row; row <= last_row; ++row) {
    const auto found = rows.find(row);
    // A row with no placed text must be empty, so leftovers of an earlier screen are found as
    // well.
    EXPECT_EQ(found == rows.end() ? "" : found->second, screen.RowText(row)) << "row " << row;
  }
  // Colours are checked for all the placed texts, whatever row range was asked for.
  for (const Placed& placed : texts)
    EXPECT_TRUE(InItsColour(screen, placed));
}

void ExpectCursor(const Screen& screen, int row, int column, int attribute) {
  EXPECT_EQ(row, screen.CursorRow());
  EXPECT_EQ(column, screen.CursorColumn());
  EXPECT_EQ(attribute, screen.CurrentAttribute());
}

// The banner's code-page-437 characters as UTF-8, so that it reads as it shows.
std::string BannerAsUtf8(std::string_view row) {
  const std::map<char, std::string> glyphs = {
      {' ', " "},         {'\xB1', "\u2592"}, {'\xB3', "\u2502"}, {'\xC4', "\u2500"},
      {'\xDA', "\u250C"}, {'\xBF', "\u2510"}, {'\xC0', "\u2514"}, {'\xD9', "\u2518"},
  };
  std::string utf8;
  for (char character : row) {
    const auto glyph = glyphs.find(character);
    // A character without an entry becomes "?", so a wrong byte on the screen shows up in the
    // failure message instead of vanishing from it.
    utf8 += glyph == glyphs.end() ? "?" : glyph->second;
  }
  return utf8;
}

// Rows end at their last glyph because RowText drops trailing blanks. They are compared byte for
// byte with the output of BannerAsUtf8.
const char* const kBanner[] = {
    "              ┌▒▒▒▒▒   ┌▒▒▒▒  ┌▒▒▒▒▒  ┌▒▒▒▒▒  ┌▒▒▒▒▒▒ ┌▒▒ ┌▒▒",
    "              │▒▒─┐▒▒ ┌▒▒─┐▒▒ │▒▒─┐▒▒ │▒▒─┐▒▒ └─┐▒▒── │▒▒▒│▒▒",
    "              │▒▒ │▒▒ │▒▒▒▒▒▒ │▒▒▒▒▒─ │▒▒▒▒▒─   │▒▒   │▒▒▒▒▒▒",
    "              │▒▒ │▒▒ │▒▒─┐▒▒ │▒▒─┐▒▒ │▒▒┐▒▒    │▒▒   │▒▒┐▒▒▒",
    "              │▒▒▒▒▒─ │▒▒ │▒▒ │▒▒▒▒▒─ │▒▒└┐▒▒ ┌▒▒▒▒▒▒ │▒▒└┐▒▒",
    "              └─────  └── └── └─────  └── └── └────── └── └──",
};

void ExpectBanner(const Screen& screen, int first_row) {
  for (int i = 0; i < 6; ++i) {
    const int row = first_row + i;
    EXPECT_EQ(kBanner[i], BannerAsUtf8(screen.RowText(row))) << "banner row " << i + 1;
    // Columns are counted on the screen's own text, one byte per cell; in the UTF-8 form a line
    // character takes several bytes. The blanks before and between the letters must be cyan too.
    for (std::size_t column = 1; column <= screen.RowText(row).size(); ++column) {
      ASSERT_EQ(kCyan, screen.At(row, static_cast<int>(column)).attribute) << row;
    }
  }
}

TEST(Banner, IsBuiltAsItsFormAsks) {
  Screen screen;
  ShowSplash(screen);
  for (int row = 3; row <= 8; ++row) {
    const std::string text = screen.RowText(row);
    EXPECT_LE(text.size(), 64u) << row;
    EXPECT_EQ(Blanks(14), text.substr(0, 14)) << row;
    EXPECT_NE(' ', text[14]) << "every letter has its left edge, row " << row;
    // Letters are seven columns wide with one blank column between them.
    for (std::size_t gap = 14 + 7; gap < text.size(); gap += 8) {
      // Index 21 is column 22, the blank after the first letter in columns 15 to 21; the next gap
      // is 8 further on.
      EXPECT_EQ(' ', text[gap]) << "row " << row << " column " << gap + 1;
    }
    const bool has_strokes = text.find('\xB1') != std::string::npos;
    // The banner fills rows 3 to 8, so row 8 is its sixth.
    EXPECT_EQ(row != 8, has_strokes) << "only the sixth row has no strokes, row " << row;
  }
  ExpectBanner(screen, 3);
}

TEST(Screens, Splash) {
  Screen screen;
  // Starts from foreign colours, so the splash must set its own: a blue background left over would
  // show in the grey check of cell (25, 80) below.
  screen.SetTextColour(12, 1);
  ShowSplash(screen);
  ExpectBanner(screen, 3);
  // Starts at row 9 because ExpectBanner has already covered rows 3 to 8; rows 1 and 2 are checked
  // separately below.
  ExpectRows(screen,
             {
                 {10, 23, "Set File Dates to Last Revision Date.", kGreen},
                 {11, 35, "Version 1.0", kYellow},
                 {12, 19, "For PCBoard DIR listings on Linux terminals", kYellow},
                 {13, 21, "Copyright (c) 2026 The Dabrin developers", kRed},
                 {20, 27, kSplashPrompt, kGrey},
             },
             9, kScreenRows);
  EXPECT_EQ("", screen.RowText(1));
  EXPECT_EQ("", screen.RowText(2));
  EXPECT_EQ(kGrey, screen.At(25, 80).attribute);
  ExpectCursor(screen, 21, 1, kGrey);
}

TEST(Screens, TitleAfterSplash) {
  Screen screen;
  ShowSplash(screen);
  ShowTitle(screen);
  // The banner stands one row higher than on the splash, in rows 2 to 7. Row 8, which held its
  // last row before, now has the version alone.
  ExpectBanner(screen, 2);
  ExpectRows(screen,
             {
                 {8, 35, "Version 1.0", kRed},
                 {9, 1, Repeat("\xCD", 80), kCyan},
             },
             8, kScreenRows);
  EXPECT_EQ("", screen.RowText(1));
  EXPECT_EQ(kGrey, screen.At(25, 80).attribute);
  // The cursor is two rows below the full-width rule, so row 10 stays empty until the days prompt
  // puts its frame there.
  ExpectCursor(screen, 11, 1, kCyan);
}

// The frame is drawn after the texts and takes the grey already in its cells.
TEST(Screens, DaysPromptBelowTheTitle) {
  Screen screen;
  ShowSplash(screen);
  ShowTitle(screen);
  // Saved because the prompt's frame starts right below this rule and must not touch it.
  const std::string title_row_9 = screen.RowText(9);
  ShowDaysPrompt(screen, "12-25-2024", "12-11-2024");
  // The frame's sides stand after the texts of their rows: those of rows 12 to 14 start in column
  // 1 and lay a blank on column 8, which would erase the side in Compose. The date is ten
  // characters from column 53, so the rest of its sentence follows at 63.
  const std::vector<Placed> texts = {
      {10, 8, Bar("\xC9", "\xCD", 63, "\xBB"), kGrey},
      {11, 31, "Today is 12-25-2024", kWhite},
      {12, 1, "         If you wanted to keep the last 2 weeks of new files unchanged", kGrey},
      {13, 1, "         you would enter 14.   Any files newer than ", kGrey},
      {13, 53, "12-11-2024", kGrey},
      {13, 63, " will be", kGrey},
      {14, 1, "         ignored.", kGrey},
      {11, 8, "\xBA", kGrey},
      {11, 72, "\xBA", kGrey},
      {12, 8, "\xBA", kGrey},
      {12, 72, "\xBA", kGrey},
      {13, 8, "\xBA", kGrey},
      {13, 72, "\xBA", kGrey},
      {14, 8, "\xBA", kGrey},
      {14, 72, "\xBA", kGrey},
      {15, 8, Bar("\xC8", "\xCD", 63, "\xBC"), kGrey},
      {17, 29, "<Enter> alone will exit.", kYellow},
  };
  ExpectRows(screen, texts, 10, kScreenRows);
  EXPECT_EQ(title_row_9, screen.RowText(9));
  // The cells before the white date line are still grey. PrintCentred would have printed white
  // blanks there, and the frame, which takes over the colours of its cells, would have white sides
  // on this row.
  EXPECT_EQ(kGrey, screen.At(11, 9).attribute);
  ExpectCursor(screen, 19, 1, kYellow);
}

class StatusPanel : public ::testing::Test {
 protected:
  // The screen as it stands when the operator has answered the days question.
  void SetUp() override {
    // Tests call SetUp again for each of their cases, so it must start over completely; without
    // the reset here and the clear below, rows of an earlier case would remain.
    screen_ = Screen();
    title_rows_.clear();
    ShowSplash(screen_);
    ShowTitle(screen_);
    ShowDaysPrompt(screen_, "12-25-2024", "12-11-2024");
    // Stands in for the question and the typed answer. They fill row 19, where the prompt left the
    // cursor, and give the panel something to remove.
    screen_.PrintText("Number of days to remain unchanged? ", false);
    screen_.PrintText("? ", false);
    screen_.PrintText("14", true);
    for (int row = 1; row <= 9; ++row)
      title_rows_.push_back(screen_.RowText(row));
  }

  void ExpectTitleRowsKept() {
    for (int row = 1; row <= 9; ++row) {
      // The vector counts from 0 and the screen from 1.
      EXPECT_EQ(title_rows_[static_cast<std::size_t>(row - 1)], screen_.RowText(row)) << row;
    }
  }

  Screen screen_;
  std::vector<std::string> title_rows_;
};

TEST_F(StatusPanel, ReplacesRowsTenToTwentyAndShowsNoCounterYet) {
  ShowStatusPanel(screen_, "/srv/pcboard/DIR1", "12-11-2024");
  ExpectTitleRowsKept();
  ExpectRows(screen_,
             {
                 {11, 1, "PCBoard DIR is  : /srv/pcboard/DIR1", kYellow},
                 {12, 1, "Search Date is  : 12-11-2024", kYellow},
                 {13, 1, "Processing line : ", kYellow},
                 {14, 1, "ZIP Files Found : ", kYellow},
                 {15, 1, "Date Changes    : ", kYellow},
             },
             10, kScreenRows);
  // Blanked cells keep their colours: the frame's grey, the answer's yellow.
  EXPECT_EQ(kGrey, screen_.At(10, 8).attribute);
  EXPECT_EQ(kYellow, screen_.At(19, 1).attribute);
  // Row 16 is the row after the last label.
  ExpectCursor(screen_, 16, 1, kYellow);
}

// A path that does not fit after its label starts the next row and pushes
// the labels down; the counters still go to rows 13-15.
TEST_F(StatusPanel, LongPathsMoveTheLabelsDown) {
  struct Case {
    int path_length;
    int path_row, path_column, first_label_row;
  };
  // The label takes 18 columns, so a path starts in column 19 and 62 characters just reach column
  // 80. One more moves the path to row 12 and the labels to row 13. 150 characters take rows 12
  // and 13 (80 + 70), so the labels begin on row 14.
  for (const Case& c : {Case{62, 11, 19, 12}, Case{63, 12, 1, 13}, Case{150, 12, 1, 14}}) {
    SetUp();
    const std::string path = PathOfLength(c.path_length);
    ShowStatusPanel(screen_, path, "12-11-2024");
    EXPECT_EQ('/', screen_.At(c.path_row, c.path_column).character) << c.path_length;
    EXPECT_EQ("Search Date is  : 12-11-2024", screen_.RowText(c.first_label_row)) << c.path_length;
    // Search Date is the first of four labels, so Date Changes is three rows below it. Its
    // trailing blank is dropped by RowText.
    EXPECT_EQ("Date Changes    :", screen_.RowText(c.first_label_row + 3)) << c.path_length;
    ShowCounter(screen_, PanelCounter::ProcessingLine, 7);
    // Counters have fixed rows and don't follow the labels. The number starts in column 18 with
    // its sign place, which puts the digit in column 19.
    EXPECT_EQ('7', screen_.At(13, 19).character) << c.path_length;
  }
}

TEST_F(StatusPanel, CountersStandAfterTheirLabels) {
  struct Case {
    PanelCounter counter;
    std::int64_t value;
    int row;
    std::string row_text;
  };
  // The sign place of the number falls on the blank that ends the label, so only one blank is seen
  // between them. 5000000000 doesn't fit in 32 bits and guards the width of the counter.
  const Case cases[] = {
      {PanelCounter::ProcessingLine, 1, 13, "Processing line : 1"},
      {PanelCounter::ZipFilesFound, 12, 14, "ZIP Files Found : 12"},
      {PanelCounter::DateChanges, 0, 15, "Date Changes    : 0"},
      {PanelCounter::ProcessingLine, 5000000000, 13, "Processing line : 5000000000"},
  };
  for (const Case& c : cases) {
    SetUp();
    ShowStatusPanel(screen_, "/srv/pcboard/DIR1", "12-11-2024");
    ShowCounter(screen_, c.counter, c.value);
    EXPECT_EQ(c.row_text, screen_.RowText(c.row));
    EXPECT_TRUE(InItsColour(screen_, {c.row, 18, NumberText(c.value) + " ", kYellow}));
    // A counter ends its line, so the cursor goes to the row below and must be placed again before
    // other output.
    ExpectCursor(screen_, c.row + 1, 1, kYellow);
  }
}

TEST_F(StatusPanel, ACounterOverwritesOnlyItsOwnCells) {
  ShowStatusPanel(screen_, "/srv/pcboard/DIR1", "12-11-2024");
  ShowCounter(screen_, PanelCounter::ProcessingLine, 123);
  ShowCounter(screen_, PanelCounter::ProcessingLine, 7);
  // " 123 " fills columns 18 to 22, and " 7 " then only 18 to 20. The 7 replaces the 1, its
  // trailing blank the 2, and the 3 in column 21 stays.
  EXPECT_EQ("Processing line : 7 3", screen_.RowText(13));
}

class RetryPanel : public StatusPanel {
 protected:
  void SetUp() override {
    // Must run first: it resets the screen and draws the screens on which the status panel is
    // placed.
    StatusPanel::SetUp();
    panel_rows_.clear();
    ShowStatusPanel(screen_, "/srv/pcboard/DIR1", "12-11-2024");
    ShowCounter(screen_, PanelCounter::ProcessingLine, 1234);
    ShowCounter(screen_, PanelCounter::ZipFilesFound, 5);
    ShowCounter(screen_, PanelCounter::DateChanges, 2);
    // Taken after the counters are shown, so the retry panel is held to keeping their values and
    // not just the labels.
    for (int row = 1; row <= 16; ++row)
      panel_rows_.push_back(screen_.RowText(row));
  }

  void ExpectUpperRowsKept() {
    for (int row = 1; row <= 16; ++row) {
      EXPECT_EQ(panel_rows_[static_cast<std::size_t>(row - 1)], screen_.RowText(row)) << row;
    }
  }

  // The frame from (18, 14) to (24, 67), with the given texts inside it.
  static std::vector<Placed> FramedTexts(std::vector<Placed> texts) {
    // Added after the given texts so that the frame wins in Compose. A given text in another
    // colour must keep off columns 14 and 67, because its colour is checked in the overlapped
    // cells too. The bar is 1 + 52 + 1 cells, columns 14 to 67.
    texts.push_back({18, 14, Bar("\xC9", "\xCD", 52, "\xBB"), kRed});
    for (int row = 19; row <= 23; ++row) {
      texts.push_back({row, 14, "\xBA", kRed});
      texts.push_back({row, 67, "\xBA", kRed});
    }
    texts.push_back({24, 14, Bar("\xC8", "\xCD", 52, "\xBC"), kRed});
    return texts;
  }

  std::vector<std::string> panel_rows_;
};

TEST_F(RetryPanel, ReplacesRowsSeventeenTo25) {
  ShowRetryPanel(screen_, "/srv/pcboard/DIR1");
  ExpectUpperRowsKept();
  ExpectRows(screen_,
             FramedTexts({
                 {19, 22, kRetryHeading, kWhite},
                 {20, 33, "/srv/pcboard/DIR1", kGreen},
                 {22, 29, "Will Retry in   seconds", kWhite},
                 {23, 32, "<Any Key to Abort>", kGrey},
             }),
             17, kScreenRows);
  ExpectCursor(screen_, 24, 1, kGrey);
}

TEST_F(RetryPanel, CountdownDigitLandsInColumn43) {
  ShowRetryPanel(screen_, "/srv/pcboard/DIR1");
  // Counts down on one panel without redrawing it, so each digit must fully replace the one
  // before.
  for (int seconds = 9; seconds >= 1; --seconds) {
    ShowRetryCount(screen_, seconds);
    const std::string digit(1, static_cast<char>('0' + seconds));
    // The text starts in column 29 and leaves three blanks, columns 42 to 44, for the number. A
    // one-digit item with its sign place and trailing blank fits them exactly, and "seconds"
    // begins in column 45 untouched.
    EXPECT_EQ(Blanks(13) + "\xBA" + Blanks(14) + "Will Retry in " + digit + " seconds" +
                  Blanks(15) + "\xBA",
              screen_.RowText(22));
    // All three cells of the number turn red, while the word after it keeps its white.
    EXPECT_TRUE(InItsColour(screen_, {22, 42, " " + digit + " ", kRed}));
    EXPECT_TRUE(InItsColour(screen_, {22, 45, "seconds", kWhite}));
    ExpectCursor(screen_, 23, 1, kRed);
  }
}

// A centred path reaches the frame's sides from 53 characters and loses those
// cells to it; one too long to centre leaves its row empty.
TEST_F(RetryPanel, LongPaths) {
  struct Case {
    int path_length;
    std::string row_20;
  };
  const std::string p51 = Repeat("p", 51);
  // 52 characters get 14 blanks before them and just fill columns 15 to 66. For 53 the count is
  // 13.5, rounded to the even 14, so only the last character falls under the right side. 54 start
  // in column 14 and lose both ends. From 80 on PrintCentred prints nothing.
  const Case cases[] = {
      {52, Blanks(13) + "\xBA" + "/" + p51 + "\xBA"},
      {53, Blanks(13) + "\xBA" + "/" + p51 + "\xBA"},
      {54, Blanks(13) + "\xBA" + p51 + "p" + "\xBA"},
      {80, Blanks(13) + "\xBA" + Blanks(52) + "\xBA"},
      {300, Blanks(13) + "\xBA" + Blanks(52) + "\xBA"},
  };
  for (const Case& c : cases) {
    SetUp();
    ShowRetryPanel(screen_, PathOfLength(c.path_length));
    EXPECT_EQ(c.row_20, screen_.RowText(20)) << c.path_length;
    ShowRetryCount(screen_, 9);
    // A path that isn't printed ends no line either. The rows below must still be in place, or the
    // countdown digit would miss its gap.
    EXPECT_EQ("Will Retry in 9 seconds", screen_.RowText(22).substr(28, 23)) << c.path_length;
    EXPECT_EQ("<Any Key to Abort>", screen_.RowText(23).substr(31, 18)) << c.path_length;
  }
}

// The screens that begin by clearing: every cell outside the texts is a blank
// in the colours of the clear.
void ExpectClearedScreen(const Screen& screen, const std::vector<Placed>& texts,
                         int clear_attribute) {
  ExpectRows(screen, texts);
  const std::map<int, std::string> rows = Compose(texts);
  for (int row = 1; row <= kScreenRows; ++row) {
    const auto found = rows.find(row);
    // The check starts after the last visible character. Blanks to the left of a text are left to
    // ExpectRows, which sees only their characters, since centring prints them in the colour of
    // the text.
    const std::size_t used = found == rows.end() ? 0 : found->second.size();
    for (int column = static_cast<int>(used) + 1; column <= kScreenColumns; ++column) {
      ASSERT_EQ((Cell{' ', static_cast<std::uint8_t>(clear_attribute)}), screen.At(row, column))
          << row << "," << column;
    }
  }
}

TEST(Screens, RenameFailed) {
  struct Case {
    int path_length;
    std::vector<Placed> texts;
  };
  // The words before the path take 27 characters. With 17 more the message has 44, so 18 blanks
  // and column 19; with 52 it has 79, the longest that is centred. A path of 53 makes 80 and
  // leaves the screen empty.
  const Case cases[] = {
      {17, {{13, 19, "Failed Attempt At Renaming /" + Repeat("p", 16), kRed}}},
      {52, {{13, 1, "Failed Attempt At Renaming /" + Repeat("p", 51), kRed}}},
      {53, {}},
  };
  for (const Case& c : cases) {
    Screen screen;
    ShowSplash(screen);
    ShowRenameFailed(screen, PathOfLength(c.path_length));
    ExpectClearedScreen(screen, c.texts, kRed);
    ExpectCursor(screen, 24, 1, kGrey);
  }
}

TEST(Screens, FinalScreen) {
  struct Case {
    std::int64_t date_changes;
    int column;
  };
  // The start moves left as the number grows: 5 begins in column 21, 12 in column 20. -3 stands
  // like 5, because the minus sign uses the place that is otherwise blank.
  const Case cases[] = {{5, 21}, {12, 20}, {0, 21}, {-3, 21}, {1000000, 17}};
  for (const Case& c : cases) {
    Screen screen;
    ShowSplash(screen);
    ShowFinalScreen(screen, c.date_changes);
    const std::string message = NumberText(c.date_changes) + " " + kSaved;
    // The leading blank of the version line belongs to the text: its 19 characters centre at
    // column 31, and that blank must be red as well.
    ExpectClearedScreen(screen,
                        {
                            {1, 31, " Dabrin Version 1.0", kRed},
                            {3, c.column, message, kGrey},
                        },
                        kGrey);
    ExpectCursor(screen, 24, 1, kGrey);
  }
}

TEST(Screens, MissingFile) {
  struct Case {
    std::string file_name;
    std::vector<Placed> texts;
    int cursor_row;
  };
  const std::string name44 = Repeat("n", 44);
  // The fixed words take 35 characters, so a name of 44 gives 79 and starts in column 1. With 45
  // the line is not printed and its line end is left out, so "Program Aborted!" rises from row 13
  // to 12 and the cursor from row 16 to 15. An empty name keeps the blanks on both sides of it.
  const Case cases[] = {
      {"dabrin.cfg",
       {{8, 30, "Required File Missing!", kWhite},
        {10, 19, "Unable to Locate dabrin.cfg - File Not Found!", kYellow},
        {13, 33, "Program Aborted!", kRed}},
       16},
      {"",
       {{8, 30, "Required File Missing!", kWhite},
        {10, 23, "Unable to Locate  - File Not Found!", kYellow},
        {13, 33, "Program Aborted!", kRed}},
       16},
      {name44,
       {{8, 30, "Required File Missing!", kWhite},
        {10, 1, "Unable to Locate " + name44 + " - File Not Found!", kYellow},
        {13, 33, "Program Aborted!", kRed}},
       16},
      {name44 + "n",
       {{8, 30, "Required File Missing!", kWhite}, {12, 33, "Program Aborted!", kRed}},
       15},
  };
  for (const Case& c : cases) {
    Screen screen;
    // Leaves a full screen behind, so the check fails if the screen under test doesn't clear it.
    ShowSplash(screen);
    ShowMissingFile(screen, c.file_name);
    ExpectClearedScreen(screen, c.texts, kWhite);
    ExpectCursor(screen, c.cursor_row, 1, kGrey);
  }
}

TEST(Screens, ZeroDaysExit) {
  Screen screen;
  ShowSplash(screen);
  ShowTitle(screen);
  ShowDaysPrompt(screen, "12-25-2024", "12-11-2024");
  ShowZeroDaysExit(screen);
  // An empty list means that all cells must be grey blanks: nothing of the banner, the frame or
  // the prompt may survive.
  ExpectClearedScreen(screen, {}, kGrey);
  ExpectCursor(screen, 23, 1, kGrey);
}

}  // namespace
}  // namespace dabrin
