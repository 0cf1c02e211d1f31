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
constexpr int kLateWriterSeconds = 9;
// The status panel's last row; a fatal stop during the pass goes below it.
constexpr int kStatusPanelEnd = 15;

// A fatal stop whose message is complete as it stands.
class FatalMessage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
    } catch (const FatalMessage& fatal) {
      message = fatal.what();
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

  int RewriteListing(const std::string& listing_path, DayNumber cutoff_day) {
    step_ = "during the listing pass";
    StatusPanelCounters display(screen_, console_);
    UpdateSettings settings{listing_path, listing_path, cutoff_day, DirectorySync::InAttempt};
    // A writer that waited for the listing's lock is given a countdown's time.
    settings.pause = [this] { console_.WaitOneSecond(); };
    settings.writer_moments = kLateWriterSeconds;
    settings.open_writer_moments = 1;
    ListingUpdate update(calls_, settings, display, [this] { console_.ThrowIfStopped(); });
    try {
      return UpdateListing(update, DayToDate(cutoff_day));
    } catch (const SignalStop&) {
      update.Discard();
      throw;
    } catch (const UpdateRefused& refused) {
      // A listing refused as it stands is not touched at all.
      update.Discard();
      throw FatalMessage(listing_path + ": " + refused.what());
    } catch (...) {
      // A fatal stop leaves the work file as far as it was written.
      const std::optional<std::string> text =
          UpdateFailureText(std::current_exception(), listing_path);
      if (!text) throw;
      throw FatalMessage(*text);
    }
  }

  int UpdateListing(ListingUpdate& update, const std::string& search_date) {
    update.Claim();
    DeleteAtSignFiles(calls_, update.OwnFiles());
    ShowStatusPanel(screen_, update.shown(), search_date);
    status_panel_shown_ = true;
    update.Pass();
    if (!update.unchanged()) {
      update.Sync();
      if (!ReplaceListing(update, screen_, console_)) {
        update.Discard();
        return kExitStopped;
      }
    }
    // A listing left as it was keeps its work file's name free again.
    update.unchanged() ? update.Discard() : update.Release();
    ShowFinalScreen(screen_, update.counters().date_changes);
    return kExitDone;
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
