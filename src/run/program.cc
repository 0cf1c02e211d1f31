#include "run/program.h"

#include <algorithm>
#include <ctime>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "calendar/calendar.h"
#include "files/file_error.h"
#include "files/guarded_ops.h"
#include "files/listing_files.h"
#include "listing/listing_pass.h"
#include "run/commit_gate.h"
#include "run/config.h"
#include "run/number_input.h"
#include "run/replace_listing.h"
#include "run/status_panel_counters.h"
#include "run/stop_checked.h"
#include "screen/line_input.h"
#include "screen/screens.h"

namespace dabrin {
namespace {

constexpr char kDaysQuestion[] = "Number of days to remain unchanged? ";
constexpr int kExampleDays = 14;
// The status panel's last row; a fatal stop during the pass goes below it.
constexpr int kStatusPanelEnd = 15;

// A fatal stop whose message is complete as it stands.
class FatalMessage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The values of one run: fixed once the days question is answered.
struct RunValues {
  std::string listing_path;
  DayNumber cutoff_day = 0;
  std::string search_date;
};

// Where the run stands, for a fatal stop, and what the command line gave it.
struct RunState {
  // Where the run stands, for a stop that names no file.
  const char* step = "";
  bool status_panel_shown = false;
  // The listing the command line names instead of dabrin.cfg's.
  std::optional<std::string> listing_given;
};

// Day arithmetic wraps around in 16 bits, as the day numbers do.
DayNumber DaysBefore(DayNumber day, int days) {
  return static_cast<DayNumber>(day - days);
}

// Today is read anew: an answer given after midnight counts from the new day.
RunValues ValuesOfRun(const std::string& listing_path, int days, Clock& clock) {
  RunValues values;
  values.listing_path = listing_path;
  values.cutoff_day = DaysBefore(DateToDay(clock.TodayDateText()), days);
  values.search_date = DayToDate(values.cutoff_day);
  return values;
}

// The files the "*.@@@" sweep must leave, whatever their names.
std::vector<FileIdentity> FilesOfRun(FileOperations& files, const ReplacementNames& names,
                                     const WorkFile& work_file) {
  std::vector<FileIdentity> spared = {work_file.Identity()};
  for (const std::string* name : {&names.listing, &names.backup}) {
    if (const auto identity = files.Identify(*name)) spared.push_back(*identity);
  }
  return spared;
}

// One run of the dialogue, from the splash screen to its last screen, with
// the files, screen, console and clock it uses and what a fatal stop needs
// to know of it.
class DialogueRun {
 public:
  DialogueRun(Screen& screen, Console& console, Clock& clock,
              const std::optional<std::string>& listing_given)
      : screen_(screen), console_(console), clock_(clock) {
    state_.listing_given = listing_given;
  }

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
      message = std::string(ended.what()) + " " + state_.step;
    } catch (const BreakPressed& pressed) {
      message = std::string(pressed.what()) + " " + state_.step;
    } catch (const std::bad_alloc&) {
      message = std::string("Out of memory ") + state_.step;
    } catch (const std::exception&) {
      message = std::string("Internal error ") + state_.step;
    }
    return FatalStop(message);
  }

 private:
  int Run() {
    state_.step = "at the splash screen";
    ShowSplash(screen_);
    console_.AwaitKeystroke();
    state_.step = "while reading the configuration";
    const std::optional<std::string> listing = ListingToRedate();
    if (!listing || !RequireFile(files_, *listing, screen_)) return kExitStopped;
    const std::string& listing_path = *listing;
    ShowTitle(screen_);
    state_.step = "at the days question";
    const int days = AskDays();
    if (days == 0) {
      ShowZeroDaysExit(screen_);
      return kExitDone;
    }
    try {
      return RewriteListing(ValuesOfRun(listing_path, days, clock_));
    } catch (const WorkFileHeld&) {
      throw FatalMessage("Another run of Dabrin is updating " + listing_path);
    }
  }

  // The listing the command line names, or the one dabrin.cfg names.
  std::optional<std::string> ListingToRedate() {
    if (state_.listing_given) return state_.listing_given;
    const std::string config_name = FindConfigFile();
    if (!RequireFile(files_, config_name, screen_)) return std::nullopt;
    return ReadListingPath(config_name);
  }

  std::int16_t AskDays() {
    const std::string today = clock_.TodayDateText();
    ShowDaysPrompt(screen_, today, DayToDate(DaysBefore(DateToDay(today), kExampleDays)));
    return InputNumber(kDaysQuestion, screen_, console_);
  }

  int RewriteListing(const RunValues& values) {
    state_.step = "during the listing pass";
    const ReplacementNames names(ResolveListingPath(values.listing_path));
    WorkFile work_file(names.work_file);
    try {
      DeleteAtSignFiles(FilesOfRun(files_, names, work_file));
      ShowStatusPanel(screen_, values.listing_path, values.search_date);
      state_.status_panel_shown = true;
      return PassUntilReplaced(names, work_file, values);
    } catch (const SignalStop&) {
      work_file.Discard();
      throw;
    }
  }

  // A listing that another program changed meanwhile is read again, so that
  // its change is kept and re-dated with the rest.
  int PassUntilReplaced(const ReplacementNames& names, WorkFile& work_file,
                        const RunValues& values) {
    PassCounters counters;
    for (int pass = 1;; ++pass) {
      const ReplaceOutcome outcome = PassAndReplace(names, work_file, values, counters);
      if (outcome == ReplaceOutcome::Replaced) break;
      if (outcome == ReplaceOutcome::RenameFailed || pass == kMostPasses) {
        if (outcome == ReplaceOutcome::Changed) ShowRenameFailed(screen_, values.listing_path);
        work_file.Discard();
        return kExitStopped;
      }
      work_file.Restart();
    }
    work_file.Release();
    ShowFinalScreen(screen_, counters.date_changes);
    return kExitDone;
  }

  // One pass over the listing as it stands now and an attempt to put the new
  // listing in its place.
  ReplaceOutcome PassAndReplace(const ReplacementNames& names, WorkFile& work_file,
                                const RunValues& values, PassCounters& counters) {
    ListingFile listing(names.listing);
    counters = PassListing(listing, work_file, values.cutoff_day);
    work_file.TakeAttributes(listing);
    work_file.Sync();
    listing.Close();
    SignalCommitGate gate([this] { console_.ThrowIfStopped(); }, work_file);
    ListingReplacement replacement(files_, names, listing.identity(), work_file.Identity(), gate);
    return ReplaceListing(replacement, values.listing_path, screen_, console_);
  }

  // The counters on the panel are brought up to date however the pass ends,
  // so that a fatal stop shows how far it came.
  PassCounters PassListing(ListingFile& listing, WorkFile& work_file, DayNumber cutoff_day) {
    StatusPanelCounters display(screen_, console_);
    const StopCheck check = [this] { console_.ThrowIfStopped(); };
    StopCheckedSource source(listing, check);
    StopCheckedSink sink(work_file, check);
    try {
      return RunListingPass(source, sink, cutoff_day, display);
    } catch (...) {
      display.PassEnded();
      throw;
    }
  }

  // The message, an empty row and the prompt, then one key; when the keyboard
  // input has ended there is nothing to wait for. During the pass the message
  // stands below the status panel.
  int FatalStop(const std::string& message) {
    if (state_.status_panel_shown && screen_.CursorRow() <= kStatusPanelEnd)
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

  FileOperations files_;
  Screen& screen_;
  Console& console_;
  Clock& clock_;
  RunState state_;
};

}  // namespace

std::string SystemClock::TodayDateText() {
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%Y", &local);
  return text;
}

int RunProgram(Screen& screen, Console& console, Clock& clock,
               const std::optional<std::string>& listing_path) {
  DialogueRun run(screen, console, clock, listing_path);
  try {
    return run.RunStoppingOnFailure();
  } catch (const SignalStop& stop) {
    return kExitSignalBase + stop.signal_number();
  }
}

}  // namespace dabrin
