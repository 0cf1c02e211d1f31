#pragma once

#include <cstdint>
#include <string_view>

#include "screen/screen.h"

namespace dabrin {

// Clears the screen for the banner, the program's purpose and version and
// "<Press any key to continue>"; leaves the cursor at row 21.
void ShowSplash(Screen& screen);
// Clears the screen for the banner, the version and a double rule on row 9;
// leaves the cursor at row 11.
void ShowTitle(Screen& screen);
// Below the title: today's date and the example in a frame; leaves the
// cursor at row 19 in yellow for the days question.
void ShowDaysPrompt(Screen& screen, std::string_view today, std::string_view example_cutoff);
// An empty grey screen with the cursor at row 23.
void ShowZeroDaysExit(Screen& screen);
// Replaces rows 10-20 with the listing path, the search date and the labels
// of the three counters.
void ShowStatusPanel(Screen& screen, std::string_view listing_path, std::string_view search_date);
// The status panel's counters, by their labels.
enum class PanelCounter { ProcessingLine, ZipFilesFound, DateChanges };
// The counter's value after its label on row 13, 14 or 15, in the colours
// the status panel left.
void ShowCounter(Screen& screen, PanelCounter counter, std::int64_t value);
// Replaces rows 17-25 with the framed sharing-violation notice.
void ShowRetryPanel(Screen& screen, std::string_view listing_path);
// The seconds left, between "Will Retry in" and "seconds" of the retry panel.
void ShowRetryCount(Screen& screen, int seconds_left);
// A light red screen naming the listing that could not be renamed.
void ShowRenameFailed(Screen& screen, std::string_view listing_path);
// Clears the screen for the number of date changes; cursor at row 24.
void ShowFinalScreen(Screen& screen, std::int64_t date_changes);
// Clears the screen for the notice that the file is missing; cursor at row 16.
void ShowMissingFile(Screen& screen, std::string_view file_name);

}  // namespace dabrin
