/*
 * Composes the program's text screens on the in-memory Screen, from splash and title to the
 * closing messages. The functions keep no state of their own: they share the Screen's cursor,
 * colours and cells, so a panel builds on what was drawn before it. Fixed rows and columns tie
 * them together, as where a counter or the countdown is written into a gap its panel left. Showing
 * the result and waiting for keys is left to the caller.
 */
#include "screen/screens.h"

#include <array>
#include <string>

namespace dabrin {

namespace {

constexpr int kLightGrey = 7;
constexpr int kLightGreen = 10;
constexpr int kLightCyan = 11;
constexpr int kLightRed = 12;
constexpr int kYellow = 14;
constexpr int kWhite = 15;
constexpr int kBlack = 0;
// For DrawFrame and BlankRegion only: its low byte, 255, leaves each cell's attribute alone.
// SetTextColour would mask it to 15, white.
constexpr int kKeepColours = -1;
constexpr int kDoubleLine = 2;

constexpr std::string_view kVersion = "Version 1.0";
constexpr std::string_view kFirstCreditLine = "For PCBoard DIR listings on Linux terminals";
constexpr std::string_view kSecondCreditLine = "Copyright (c) 2026 The Dabrin developers";

// The strokes of each banner letter, five rows of six columns; '#' is a
// stroke. Each letter gets an edge column on its left and an edge row below.
constexpr int kStrokeRows = 5;
constexpr int kStrokeColumns = 6;
using LetterStrokes = std::array<std::string_view, kStrokeRows>;
constexpr std::array<LetterStrokes, 6> kBannerLetters = {{
    {"#####.", "##..##", "##..##", "##..##", "#####."},  // D
    {".####.", "##..##", "######", "##..##", "##..##"},  // A
    {"#####.", "##..##", "#####.", "##..##", "#####."},  // B
    {"#####.", "##..##", "#####.", "##.##.", "##..##"},  // R
    {"######", "..##..", "..##..", "..##..", "######"},  // I
    {"##..##", "###.##", "######", "##.###", "##..##"},  // N
}};

// Column 0 of a letter is its edge column; strokes are in columns 1-6.
bool IsStroke(const LetterStrokes& letter, int row, int column) {
  // Out of range counts as no stroke, so BannerCell may ask about neighbours beyond the letter,
  // such as column 7 or row -1.
  if (row < 0 || row >= kStrokeRows || column < 1 || column > kStrokeColumns) return false;
  return letter[static_cast<std::size_t>(row)][static_cast<std::size_t>(column - 1)] == '#';
}

// A stroke is a medium shade; an empty cell carries the outline of the
// strokes to its right (their left side) and above it (their lower side).
char BannerCell(const LetterStrokes& letter, int row, int column) {
  // Traced on D: row 0, column 0 has a stroke only to its right and gives DA; one row down there
  // is also one above right, giving B3. In row 5, column 0 gives C0 and column 1 gives C4.
  if (IsStroke(letter, row, column)) return '\xB1';
  const bool stroke_right = IsStroke(letter, row, column + 1);
  const bool stroke_above = IsStroke(letter, row - 1, column);
  const bool stroke_above_right = IsStroke(letter, row - 1, column + 1);
  if (stroke_right && stroke_above) return '\xBF';                // ┐
  if (stroke_right) return stroke_above_right ? '\xB3' : '\xDA';  // │ ┌
  if (stroke_above) return '\xC4';                                // ─
  if (stroke_above_right) return '\xC0';                          // └
  return ' ';
}

// 14 blanks, six letters of 7 columns and five gaps make 14 + 42 + 5 = 61 columns before trailing
// blanks are cut. Row 5 has no strokes, only the lower edge.
std::string BannerRow(int row) {
  std::string text(14, ' ');
  for (const LetterStrokes& letter : kBannerLetters) {
    if (&letter != &kBannerLetters.front()) text += ' ';
    for (int column = 0; column <= kStrokeColumns; ++column) {
      text += BannerCell(letter, row, column);
    }
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void PrintBanner(Screen& screen) {
  for (int row = 0; row <= kStrokeRows; ++row) {
    screen.PrintText(BannerRow(row), true);
  }
}

void EmptyLine(Screen& screen) {
  screen.PrintText("", true);
}

// The labels of ShowStatusPanel start on row 11, so the value 0 falls on row 13, "Processing
// line". The enumerators must keep the order of the labels.
int CounterRow(PanelCounter counter) {
  constexpr int kFirstCounterRow = 13;
  return kFirstCounterRow + static_cast<int>(counter);
}

void PrintLabelled(Screen& screen, std::string_view label, std::string_view value) {
  screen.SetTextColour(kYellow, kBlack);
  screen.PrintText(label, false);
  screen.PrintText(value, true);
}

}  // namespace

void ShowSplash(Screen& screen) {
  // Set before the clear, because ClearScreen fills the cells with the current colours.
  screen.SetTextColour(kLightGrey, kBlack);
  screen.ClearScreen();
  screen.SetTextColour(kLightCyan);
  screen.MoveCursor(3, 1);
  PrintBanner(screen);
  EmptyLine(screen);
  screen.SetTextColour(kLightGreen, kBlack);
  screen.PrintCentred("Set File Dates to Last Revision Date.");
  screen.SetTextColour(kYellow, kBlack);
  screen.PrintCentred(kVersion);
  screen.PrintCentred(kFirstCreditLine);
  screen.SetTextColour(kLightRed, kBlack);
  screen.PrintCentred(kSecondCreditLine);
  screen.SetTextColour(kLightGrey, kBlack);
  screen.MoveCursor(20, 1);
  screen.PrintCentred("<Press any key to continue>");
}

void ShowTitle(Screen& screen) {
  // Clears in the colours the caller left. The banner then takes rows 2 to 7, the version row 8
  // and the bar row 9, which leaves row 10 and below to the panels.
  screen.ClearScreen();
  screen.SetTextColour(kLightCyan, kBlack);
  EmptyLine(screen);
  PrintBanner(screen);
  screen.SetTextColour(kLightRed, kBlack);
  screen.PrintCentred(kVersion);
  screen.SetTextColour(kLightCyan, kBlack);
  // A full row of 80 followed by a line end leaves no empty row below it.
  screen.PrintText(std::string(kScreenColumns, '\xCD'), true);
  EmptyLine(screen);
}

void ShowDaysPrompt(Screen& screen, std::string_view today, std::string_view example_cutoff) {
  screen.MoveCursor(11, 31);
  screen.SetTextColour(kWhite, kBlack);
  screen.PrintText("Today is ", false);
  screen.PrintText(today, true);
  screen.SetTextColour(kLightGrey, kBlack);
  screen.PrintText("         If you wanted to keep the last 2 weeks of new files unchanged", true);
  screen.PrintText("         you would enter 14.   Any files newer than ", false);
  screen.PrintText(example_cutoff, false);
  screen.PrintText(" will be", true);
  screen.PrintText("         ignored.", true);
  // Drawn after the text, whose leading blanks would wipe the left side in column 8. The cursor
  // stays on row 15, so the first empty line steps off the frame's bottom row and the second
  // leaves row 16 free.
  screen.DrawFrame(10, 8, 15, 72, kDoubleLine, kKeepColours);
  screen.SetTextColour(kYellow, kBlack);
  EmptyLine(screen);
  EmptyLine(screen);
  screen.PrintCentred("<Enter> alone will exit.");
  EmptyLine(screen);
}

void ShowZeroDaysExit(Screen& screen) {
  screen.SetTextColour(kLightGrey, kBlack);
  screen.ClearScreen();
  screen.MoveCursorToRow(23);
}

void ShowStatusPanel(Screen& screen, std::string_view listing_path, std::string_view search_date) {
  // Removes the days prompt, its frame and its hint on row 17, but keeps the title above.
  screen.BlankRegion(10, 1, 20, kScreenColumns, kKeepColours);
  screen.MoveCursor(11, 1);
  PrintLabelled(screen, "PCBoard DIR is  : ", listing_path);
  PrintLabelled(screen, "Search Date is  : ", search_date);
  PrintLabelled(screen, "Processing line : ", "");
  PrintLabelled(screen, "ZIP Files Found : ", "");
  PrintLabelled(screen, "Date Changes    : ", "");
}

// The sign position falls on the blank that ends the label, in the colours
// the status panel left.
void ShowCounter(Screen& screen, PanelCounter counter, std::int64_t value) {
  // 1234 puts its digits in columns 19 to 22 and a blank in 23, which wipes the last digit of a
  // value one digit longer.
  screen.MoveCursor(CounterRow(counter), 18);
  screen.PrintNumber(value);
}

void ShowRetryPanel(Screen& screen, std::string_view listing_path) {
  screen.BlankRegion(17, 1, 25, kScreenColumns, kKeepColours);
  screen.MoveCursor(19, 1);
  screen.SetTextColour(kWhite, kBlack);
  screen.PrintCentred("Sharing Violation Attempting to Update");
  screen.SetTextColour(kLightGreen, kBlack);
  screen.PrintCentred(listing_path);
  // A path too long to centre is not shown; its row stays, so that the
  // countdown still lands between "Will Retry in" and "seconds".
  screen.MoveCursor(21, 1);
  EmptyLine(screen);
  screen.SetTextColour(kWhite, kBlack);
  screen.PrintCentred("Will Retry in   seconds");
  screen.SetTextColour(kLightGrey, kBlack);
  screen.PrintCentred("<Any Key to Abort>");
  // Drawn last, since the centred lines print their blanks from column 1 and would wipe the left
  // side. The text stops on row 23 because a line end on row 24 would scroll the screen.
  screen.DrawFrame(18, 14, 24, 67, kDoubleLine, kLightRed);
}

void ShowRetryCount(Screen& screen, int seconds_left) {
  // The centred text has 28 blanks before it, so "in" ends in column 41 and "seconds" starts in
  // 45. A one-digit count fills the gap with sign position, digit and blank; with two digits the
  // blank would fall on the "s".
  screen.MoveCursor(22, 42);
  screen.SetTextColour(kLightRed, kBlack);
  screen.PrintNumber(seconds_left);
}

void ShowRenameFailed(Screen& screen, std::string_view listing_path) {
  screen.SetTextColour(kLightRed, kBlack);
  screen.ClearScreen();
  screen.MoveCursor(13, 1);
  screen.PrintCentred("Failed Attempt At Renaming " + std::string(listing_path));
  screen.SetTextColour(kLightGrey, kBlack);
  screen.MoveCursor(24, 1);
}

void ShowFinalScreen(Screen& screen, std::int64_t date_changes) {
  screen.SetTextColour(kLightGrey, kBlack);
  screen.ClearScreen();
  screen.SetTextColour(kLightRed, kBlack);
  screen.PrintCentred(" Dabrin Version 1.0");
  screen.SetTextColour(kLightGrey, kBlack);
  EmptyLine(screen);
  // The sign position counts in the centring: for 5 the text has 41 characters and gets 20 blanks,
  // so the digit stands in column 22.
  screen.PrintCentred(NumberText(date_changes) + " Date changes have been made and saved!");
  screen.MoveCursor(24, 1);
}

void ShowMissingFile(Screen& screen, std::string_view file_name) {
  screen.SetTextColour(kWhite, kBlack);
  screen.ClearScreen();
  screen.MoveCursor(8, 1);
  screen.PrintCentred("Required File Missing!");
  EmptyLine(screen);
  screen.SetTextColour(kYellow, kBlack);
  screen.PrintCentred("Unable to Locate " + std::string(file_name) + " - File Not Found!");
  EmptyLine(screen);
  EmptyLine(screen);
  screen.SetTextColour(kLightRed, kBlack);
  screen.PrintCentred("Program Aborted!");
  EmptyLine(screen);
  EmptyLine(screen);
  // Leaves the cursor on row 16 in grey, two empty rows below the last message.
  screen.SetTextColour(kLightGrey, kBlack);
}

}  // namespace dabrin
