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

void UnattendedReport::Failed(const std::string& shown, const std::string& message) {
  ++failed_;
  progress_.Erase();
  output_.errors << "dabrin: " << (shown.empty() ? "" : shown + ": ") << message << "\n"
                 << std::flush;
}

void UnattendedReport::Closing(const std::string& ending) {
  progress_.Erase();
  if (listings_ < 2) return;
  const char* done = run_.dry_run ? " shown, " : " replaced, ";
  Line(std::to_string(listings_) + " listings: " + std::to_string(done_) + done +
       std::to_string(failed_) + " failed; " + WithThousands(date_changes_) + " date changes" +
       ending);
}

int UnattendedReport::ExitStatus() const {
  return failed_ == 0 ? kExitDone : kExitStopped;
}

void UnattendedReport::Line(const std::string& line) {
  if (run_.quiet) return;
  progress_.Erase();
  std::ostream& out = run_.dry_run ? output_.errors : output_.report;
  out << line << "\n" << std::flush;
}

}  // namespace dabrin
