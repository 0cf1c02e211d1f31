#pragma once

#include <string>
#include <string_view>

namespace dabrin {

// The dialogue's texts as the tests look for them on its screens, on the
// tests' boards, whose listing is DIR1.

inline constexpr char kSplashPrompt[] = "<Press any key to continue>";
// The days question and the input marker after it, as a row shows them
// before anything is typed (trailing blanks are not part of a row's text).
inline constexpr char kDaysQuestion[] = "Number of days to remain unchanged? ?";
// The status panel's counter of lines, shown once the pass begins.
inline constexpr char kStatusPanel[] = "Processing line :";
inline constexpr char kRetryHeading[] = "Sharing Violation Attempting to Update";
inline constexpr char kSaved[] = "Date changes have been made and saved!";
// The final screen of a run on the sample listing.
inline constexpr char kSampleSaved[] = " 6 Date changes have been made and saved!";
inline constexpr char kRenameFailed[] = "Failed Attempt At Renaming DIR1";
inline constexpr char kAnotherRun[] = "Another run of Dabrin is updating DIR1";
inline constexpr char kFatalPrompt[] = "Hit any key to return to system";
inline constexpr char kSmallWindowNotice[] = "Please make this window at least";

inline bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace dabrin
