#include "run/program.h"

#include <ctime>
#include <new>
#include <optional>
#include <stdexcept>

#include "calendar/calendar.h"
#include "files/file_error.h"
#include "files/guarded_ops.h"
#include "files/listing_files.h"
#include "listing/listing_pass.h"
#include "run/config.h"
#include "run/number_input.h"
#include "run/replace_listing.h"
#include "screen/line_input.h"
#include "screen/screens.h"

namespace dabrin {
namespace {

constexpr char kDaysQuestion[] = "Number of days to remain unchanged? ";
constexpr int kExampleDays = 14;

// What a fatal stop or a signal needs to know about the run so far.
struct RunState {
  // Where the run stands, for a stop that names no file.
  const char* step = "";
  // This run's work file while it stands under its own name. While the
  // pass writes it, it is open and its inode cannot be another file's; once
  // written, its size and time tell it from a file that took its name.
  std::string work_file_name;
  std::optional<FileIdentity> work_file;
  bool work_file_written = false;
};

// The values of one run: fixed once the days question is answered.
struct RunValues {
  std::string listing_path;
  DayNumber cutoff_day = 0;
  std::string search_date;
  std::string work_file_name;
};

// Day arithmetic wraps around in 16 bits, as the day numbers do.
DayNumber DaysBefore(DayNumber day, int days) {
  return static_cast<DayNumber>(day - days);
}

std::int16_t AskDays(Screen& screen, Console& console, Clock& clock) {
  const std::string today = clock.TodayDateText();
  ShowDaysPrompt(screen, today, DayToDate(DaysBefore(DateToDay(today), kExampleDays)));
  return InputNumber(kDaysQuestion, screen, console);
}

// Today is read anew: an answer given after midnight counts from the new day.
RunValues ValuesOfRun(const std::string& listing_path, int days, Clock& clock) {
  RunValues values;
  values.listing_path = listing_path;
  values.cutoff_day = DaysBefore(DateToDay(clock.TodayDateText()), days);
  values.search_date = DayToDate(values.cutoff_day);
  values.work_file_name = listing_path + ".###";
  return values;
}

PassCounters PassListing(ListingFile& listing, WorkFile& work_file, DayNumber cutoff_day,
                         Screen& screen, Console& console, RunState& state) {
  StatusPanelCounters display(screen, console);
  const PassCounters counters = RunListingPass(listing, work_file, cutoff_day, display);
  state.work_file = Identify(state.work_file_name);
  state.work_file_written = true;
  return counters;
}

int ReplaceAndReport(ListingFile& listing, WorkFile& work_file, const PassCounters& counters,
                     Screen& screen, Console& console, RunState& state) {
  state.step = "while replacing the listing";
  const ReplaceOutcome outcome = ReplaceListing(listing, work_file, screen, console);
  state.work_file.reset();
  if (outcome == ReplaceOutcome::RenameFailed) return kExitStopped;
  ShowFinalScreen(screen, counters.date_changes);
  return kExitDone;
}

int RewriteListing(const RunValues& values, Screen& screen, Console& console, RunState& state) {
  state.step = "during the listing pass";
  // The new work file starts empty even where deleting the old one failed.
  EraseFile(values.work_file_name);
  WorkFile work_file(values.work_file_name);
  state.work_file_name = values.work_file_name;
  state.work_file = Identify(values.work_file_name);
  DeleteAtSignFiles();
  ShowStatusPanel(screen, values.listing_path, values.search_date);
  ListingFile listing(values.listing_path);
  work_file.TakeAttributes(listing.attributes());
  const PassCounters counters =
      PassListing(listing, work_file, values.cutoff_day, screen, console, state);
  return ReplaceAndReport(listing, work_file, counters, screen, console, state);
}

int Run(Screen& screen, Console& console, Clock& clock, RunState& state) {
  state.step = "at the splash screen";
  ShowSplash(screen);
  console.AwaitKeystroke();
  state.step = "while reading the configuration";
  const std::string config_name = FindConfigFile();
  if (!RequireFile(config_name, screen)) return kExitStopped;
  const std::string listing_path = ReadListingPath(config_name);
  if (!RequireFile(listing_path, screen)) return kExitStopped;
  ShowTitle(screen);
  state.step = "at the days question";
  const int days = AskDays(screen, console, clock);
  if (days == 0) {
    ShowZeroDaysExit(screen);
    return kExitDone;
  }
  return RewriteListing(ValuesOfRun(listing_path, days, clock), screen, console, state);
}

std::string FileErrorText(const FileError& error) {
  std::string text = ErrorMessageText(error.code());
  if (text.empty()) text = "Unprintable error";
  return text + " while " + error.place();
}

// The message, an empty row and the prompt, then one key; when the keyboard
// input has ended there is nothing to wait for.
int FatalStop(const std::string& message, Screen& screen, Console& console) {
  screen.PrintText("", true);
  screen.PrintText(message, true);
  screen.PrintText("", true);
  screen.PrintText("Hit any key to return to system", true);
  try {
    console.AwaitKeystroke();
  } catch (const InputEnded&) {
  }
  return kExitStopped;
}

// Every failure the run makes no check of its own for ends it here, its
// files already closed; a signal passes on.
int RunStoppingOnFailure(Screen& screen, Console& console, Clock& clock, RunState& state) {
  std::string message;
  try {
    return Run(screen, console, clock, state);
  } catch (const SignalStop&) {
    throw;
  } catch (const FileError& error) {
    message = FileErrorText(error);
  } catch (const InputEnded& ended) {
    message = std::string(ended.what()) + " " + state.step;
  } catch (const BreakPressed& pressed) {
    message = std::string(pressed.what()) + " " + state.step;
  } catch (const std::bad_alloc&) {
    message = std::string("Out of memory ") + state.step;
  } catch (const std::exception&) {
    message = std::string("Internal error ") + state.step;
  }
  return FatalStop(message, screen, console);
}

// Only the file this run created, still under the work file's name, is ours
// to delete; after the replacement that name is gone or another's.
bool IsWorkFileOfRun(const RunState& state) {
  if (!state.work_file) return false;
  const std::optional<FileIdentity> now = Identify(state.work_file_name);
  if (!now) return false;
  if (state.work_file_written) return *now == *state.work_file;
  return now->device == state.work_file->device && now->inode == state.work_file->inode;
}

void RemoveWorkFileOfRun(const RunState& state) {
  if (IsWorkFileOfRun(state)) EraseFile(state.work_file_name);
}

}  // namespace

std::string SystemClock::TodayDateText() {
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%Y", &local);
  return text;
}

int RunProgram(Screen& screen, Console& console, Clock& clock) {
  RunState state;
  try {
    return RunStoppingOnFailure(screen, console, clock, state);
  } catch (const SignalStop& stop) {
    RemoveWorkFileOfRun(state);
    return kExitSignalBase + stop.signal_number();
  }
}

}  // namespace dabrin
