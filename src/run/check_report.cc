/*
 * Keeps the tallies of a check, writes its findings to the report stream and passes its failures
 * to the unattended run's report. The closing count and the exit status come from the same
 * tallies.
 */
#include "run/check_report.h"

#include "run/exit_status.h"

namespace dabrin {

void CheckReport::Checked(std::size_t entries, const std::vector<std::string>& findings) {
  ++checked_;
  entries_ += static_cast<std::int64_t>(entries);
  findings_ += static_cast<std::int64_t>(findings.size());
  if (findings.empty()) return;
  // Erased only when findings follow, so a listing without any leaves the progress line standing.
  progress_.Erase();
  for (const std::string& finding : findings)
    output_.report << finding << '\n';
  output_.report << std::flush;
}

void CheckReport::Failed(const std::string& shown, const std::string& message) {
  ++failed_;
  failures_.Failed(shown, message);
}

void CheckReport::Closing(const std::string& ending) {
  // Comes before the test for quiet, so the line is erased in either case.
  progress_.Erase();
  if (run_.quiet) return;
  output_.report << listings_ << " listings: " << checked_ << " checked, " << failed_ << " failed; "
                 << WithThousands(entries_) << " ZIP entries, " << WithThousands(findings_)
                 << " findings" << ending << '\n'
                 << std::flush;
}

int CheckReport::ExitStatus() const {
  return failed_ == 0 && findings_ == 0 ? kExitDone : kExitStopped;
}

}  // namespace dabrin
