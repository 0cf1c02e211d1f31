#include "check/check_report.h"

#include "run/command/exit_status.h"
#include "run/report/report_text.h"

namespace dabrin {

void CheckReport::CountListings(const std::vector<std::string>& listings, std::size_t not_named) {
  report_.CountListings(listings);
  listings_ += listings.size() + not_named;
}

void CheckReport::Checked(std::size_t entries, const std::vector<std::string>& findings) {
  ++checked_;
  entries_ += static_cast<std::int64_t>(entries);
  findings_ += static_cast<std::int64_t>(findings.size());
  for (const std::string& finding : findings)
    report_.Finding(finding);
}

void CheckReport::Failed(const std::string& shown, const std::string& message) {
  ++failed_;
  report_.Failed(shown, message);
}

void CheckReport::TargetFailed(const std::string& text, std::size_t listings) {
  failed_ += listings;
  report_.TargetFailed(text, listings);
}

void CheckReport::Closing(const std::string& ending, std::chrono::milliseconds elapsed) {
  report_.EndedWith(Counted(static_cast<std::int64_t>(listings_), "listing", "listings") + ": " +
                        std::to_string(checked_) + " checked, " + std::to_string(failed_) +
                        " failed; " + Counted(entries_, "ZIP entry", "ZIP entries") + ", " +
                        Counted(findings_, "finding", "findings") + ending,
                    elapsed);
}

int CheckReport::ExitStatus() const {
  return failed_ == 0 && findings_ == 0 && report_.ExitStatus() == kExitDone ? kExitDone
                                                                             : kExitStopped;
}

}  // namespace dabrin
