/*
 * Turns the outcome of each listing into a counter and a line of text, and the counters into a
 * closing line and an exit status. Outcomes and totals pass through one writer that a quiet run
 * silences, while failures go straight to the error stream. The progress display is erased before
 * text is written, so that the two do not mix.
 */
#include "run/unattended_report.h"

#include "run/exit_status.h"

namespace dabrin {
namespace {

std::string CountsText(const PassCounters& counters) {
  return WithThousands(counters.lines_read) + " lines, " + WithThousands(counters.zip_entries) +
         " ZIP entries, " + WithThousands(counters.date_changes) + " date changes";
}

}  // namespace

void UnattendedReport::Replaced(const std::string& shown, const PassCounters& counters,
                                const std::string& backup) {
  ++done_;
  date_changes_ += counters.date_changes;
  Line(shown + ": " + CountsText(counters) + "; replaced, backup " + backup);
}

void UnattendedReport::DryRunShown(const std::string& shown, const PassCounters& counters) {
  ++done_;
  date_changes_ += counters.date_changes;
  Line(shown + ": " + CountsText(counters) + "; dry run, nothing written");
}

void UnattendedReport::Unchanged(const std::string& shown, const PassCounters& counters) {
  ++unchanged_;
  Line(shown + ": " + CountsText(counters) + "; unchanged");
}

void UnattendedReport::Restored(const std::string& shown, const std::string& backup,
                                bool kept_listing) {
  ++done_;
  Line(shown + ": restored from " + backup + "; " +
       (kept_listing ? "the replaced listing is now " + backup : "there was no listing to keep"));
}

void UnattendedReport::Deleted(const std::string& name) {
  Line("deleted leftover " + name);
}

// Bypasses Line, so that a quiet run still tells its failures.
void UnattendedReport::Failed(const std::string& shown, const std::string& message) {
  ++failed_;
  progress_.Erase();
  output_.errors << "dabrin: " << (shown.empty() ? "" : shown + ": ") << message << "\n"
                 << std::flush;
}

void UnattendedReport::Closing(const std::string& ending) {
  // Erased before the early return, since a run over one listing gets no closing line that would
  // clear the display.
  progress_.Erase();
  if (listings_ < 2) return;
  const char* done = run_.dry_run ? " shown, " : run_.restore ? " restored, " : " replaced, ";
  // One listing replaced, one unchanged and one failed, with 12 date changes, give "3 listings: 1
  // replaced, 1 unchanged, 1 failed; 12 date changes".
  std::string line = std::to_string(listings_) + " listings: " + std::to_string(done_) + done;
  if (unchanged_ > 0) line += std::to_string(unchanged_) + " unchanged, ";
  line += std::to_string(failed_) + " failed";
  if (!run_.restore) line += "; " + WithThousands(date_changes_) + " date changes";
  Line(line + ending);
}

int UnattendedReport::ExitStatus() const {
  return failed_ == 0 ? kExitDone : kExitStopped;
}

void UnattendedReport::Line(const std::string& line) {
  // The callers have counted by now, so quiet does not alter the exit status.
  if (run_.quiet) return;
  progress_.Erase();
  std::ostream& out = run_.dry_run ? output_.errors : output_.report;
  out << line << "\n" << std::flush;
}

}  // namespace dabrin
