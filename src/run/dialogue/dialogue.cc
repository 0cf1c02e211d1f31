#include "run/dialogue/dialogue.h"

#include <new>
#include <stdexcept>

#include "calendar/calendar.h"
#include "files/config_file.h"
#include "files/current_directory.h"
#include "files/file_error.h"
#include "files/guarded_ops.h"
#include "files/listing_files.h"
#include "run/command/exit_status.h"
#include "run/dialogue/number_input.h"
#include "run/dialogue/replace_listing.h"
#include "run/dialogue/required_file.h"
#include "run/dialogue/status_panel_counters.h"
#include "run/update/listing_update.h"
#include "screen/line_input.h"
#include "screen/screens.h"
#include "terminal/signal_stop.h"

namespace dabrin {
namespace {

constexpr char kDaysQuestion[] = "Number of days to remain unchanged? ";
constexpr int kExampleDays = 14;
// The status panel's last row; a fatal stop during the pass goes below it.
constexpr int kStatusPanelEnd = 15;

// One run of the dialogue, from the splash screen to its last screen, with
// the files, screen, console and clock it uses and what a fatal stop needs
// to know of it.
class DialogueRun {
 public:
  DialogueRun(Screen& screen, Console& console, Clock& clock, FileCalls& calls,
              const std::optional<std::string>& listing_given)
      : screen_(screen),
        console_(console),
        clock_(clock),
        calls_(calls),
        files_(calls),
        listing_given_(listing_given) {}

  // Every failure the run makes no check of its own for ends it here, its
  // files already closed; a signal passes on.
  int RunStoppingOnFailure() {
    std::string message;
    try {
      return Run();
    } catch (const SignalStop&) {
      throw;
    } catch (const FileError& error) {
      message = FatalStopText(error);
    } catch (const InputEnded& ended) {
      message = std::string(ended.what()) + " " + step_;
    } catch (const BreakPressed& pressed) {
      message = std::string(pressed.what()) + " " + step_;
    } catch (const std::bad_alloc&) {
      message = std::string("Out of memory ") + step_;
    } catch (const std::exception&) {
      message = std::string("Internal error ") + step_;
    }
    return FatalStop(message);
  }

 private:
  int Run() {
    step_ = "at the splash screen";
    ShowSplash(screen_);
    console_.AwaitKeystroke();
    step_ = "while reading the configuration";
    const std::optional<std::string> listing = ListingToRedate();
    if (!listing || !RequireFile(files_, *listing, screen_)) return kExitStopped;
    ShowTitle(screen_);
    step_ = "at the days question";
    const int days = AskDays();
    if (days == 0) {
      ShowZeroDaysExit(screen_);
      return kExitDone;
    }
    // Today is read anew: an answer given after midnight counts from the new day.
    const DayNumber cutoff_day = CutoffDay(clock_.TodayDateText(), days);
    return RewriteListing(*listing, cutoff_day);
  }

  // The listing the command line names, or the one dabrin.cfg names.
  std::optional<std::string> ListingToRedate() {
    if (listing_given_) return listing_given_;
    const std::string config_name = FindConfigFile(calls_);
    if (!RequireFile(files_, config_name, screen_)) return std::nullopt;
    return ReadListingPath(calls_, config_name);
  }

  std::int16_t AskDays() {
    const std::string today = clock_.TodayDateText();
    ShowDaysPrompt(screen_, today, DayToDate(DaysBefore(DateToDay(today), kExampleDays)));
    return InputNumber(kDaysQuestion, screen_, console_);
  }

  // A fatal stop comes once the update's files are closed.
  int RewriteListing(const std::string& listing_path, DayNumber cutoff_day) {
    step_ = "during the listing pass";
    std::string fatal;
    const int status = UpdateListing(listing_path, cutoff_day, fatal);
    return fatal.empty() ? status : FatalStop(fatal);
  }

  int UpdateListing(const std::string& listing_path, DayNumber cutoff_day, std::string& fatal) {
    StatusPanelCounters display(screen_, console_);
    Stepped<ClaimedListing> claimed =
        ClaimedListing::Claim({calls_, display, [this] { console_.ThrowIfStopped(); }},
                              {listing_path, listing_path, cutoff_day});
    if (!claimed) return Fatal(listing_path, claimed.failure, fatal);
    DeleteAtSignFiles(calls_, claimed.state->OwnFiles());
    ShowStatusPanel(screen_, listing_path, DayToDate(cutoff_day));
    status_panel_shown_ = true;
    Stepped<PassedListing> passed = std::move(*claimed.state).Pass();
    if (!passed) {
      // A fatal stop leaves the work file as far as it was written; a
      // listing refused as it stands is not touched at all.
      if (passed.failure.kind != UpdateFailure::Kind::Refused)
        std::move(*claimed.state).LeaveWorkFile();
      return Fatal(listing_path, passed.failure, fatal);
    }
    PassCounters counters = passed.state->counters();
    if (!passed.state->unchanged()) {
      const Replacement replacement =
          ReplaceListing(calls_, std::move(*passed.state), screen_, console_);
      if (replacement.end == Replacement::End::Failed)
        return Fatal(listing_path, replacement.failure, fatal);
      if (replacement.end == Replacement::End::GivenUp) return kExitStopped;
      counters = replacement.counters;
    }
    passed.state.reset();
    ShowFinalScreen(screen_, counters.date_changes);
    return kExitDone;
  }

  int Fatal(const std::string& listing, const UpdateFailure& failure, std::string& fatal) {
    fatal = FailureMessage(listing, failure);
    return kExitStopped;
  }

  // A failure as the fatal stop shows it.
  std::string FailureMessage(const std::string& listing, const UpdateFailure& failure) {
    switch (failure.kind) {
      case UpdateFailure::Kind::Own:
        return failure.text;
      case UpdateFailure::Kind::Refused:
        return listing + ": " + failure.text;
      case UpdateFailure::Kind::OutOfMemory:
        return std::string("Out of memory ") + step_;
      case UpdateFailure::Kind::Bug:
        break;
    }
    return std::string("Internal error ") + step_;
  }

  // The message, an empty row and the prompt, then one key; when the keyboard
  // input has ended there is nothing to wait for. During the pass the message
  // stands below the status panel.
  int FatalStop(const std::string& message) {
    if (status_panel_shown_ && screen_.CursorRow() <= kStatusPanelEnd)
      screen_.MoveCursor(kStatusPanelEnd + 1, 1);
    screen_.PrintText("", true);
    screen_.PrintText(message, true);
    screen_.PrintText("", true);
    screen_.PrintText("Hit any key to return to system", true);
    try {
      console_.AwaitKeystroke();
    } catch (const InputEnded&) {
    }
    return kExitStopped;
  }

  Screen& screen_;
  Console& console_;
  Clock& clock_;
  FileCalls& calls_;
  FileOperations files_;
  // The listing the command line names instead of dabrin.cfg's.
  std::optional<std::string> listing_given_;
  // Where the run stands, for a stop that names no file.
  const char* step_ = "";
  bool status_panel_shown_ = false;
};

}  // namespace

int RunDialogue(Screen& screen, Console& console, Clock& clock, FileCalls& calls,
                const std::optional<std::string>& listing_path) {
  DialogueRun run(screen, console, clock, calls, listing_path);
  try {
    return run.RunStoppingOnFailure();
  } catch (const SignalStop& stop) {
    return kExitSignalBase + stop.signal_number();
  }
}

}  // namespace dabrin
