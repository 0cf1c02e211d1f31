/*
 * Keeps the counts of a check while passing its lines on to the unattended report, then builds the
 * closing line and the exit status from them. CountListings adds to the total, while Checked,
 * Failed and TargetFailed count its parts, so a check stopped early can close with parts that add
 * up to less.
 */
#include "check/check_report.h"

#include "run/command/exit_status.h"
#include "run/report/report_text.h"

namespace dabrin {

void CheckReport::CountListings(const std::vector<std::string>& listings, std::size_t not_named) {
  report_.CountListings(listings);
  listings_ += listings.size() + not_named;
}

void CheckReport::Checked(std::size_t entries, const ListingFindings& findings) {
  report_.TellHeldFailures();
  ++checked_;
  entries_ += static_cast<std::int64_t>(entries);
  not_checked_ += static_cast<std::int64_t>(findings.not_checked);
  // Entries not checked are among the lines but are no findings: 9 lines with 2 not checked add 7
  // here and 2 to not_checked_.
  findings_ += static_cast<std::int64_t>(findings.lines.size() - findings.not_checked);
  for (const std::string& finding : findings.lines)
    report_.Finding(finding);
}

void CheckReport::InNoListing(const std::vector<std::string>& lines) {
  findings_ += static_cast<std::int64_t>(lines.size());
  for (const std::string& line : lines)
    report_.Finding(line);
}

void CheckReport::DirectoryAway(const std::string& line) {
  ++away_;
  report_.Warning(line);
}

void CheckReport::Failed(const std::string& shown, const std::string& message) {
  ++failed_;
  report_.Failed(shown, message);
}

// One failure can stand for several listings; CheckRunner puts the same numbers into CountListings
// as not_named, which keeps the total and the failed count in step.
void CheckReport::TargetFailed(const std::string& text, std::size_t listings) {
  failed_ += listings;
  report_.TargetFailed(text, listings);
}

void CheckReport::Closing(const std::string& ending, std::chrono::milliseconds elapsed) {
  report_.EndedWith(Counted(static_cast<std::int64_t>(listings_), "listing", "listings") + ": " +
                        std::to_string(checked_) + " checked, " + std::to_string(failed_) +
                        " failed; " + Counted(entries_, "ZIP entry", "ZIP entries") + ", " +
                        Counted(findings_, "finding", "findings") + NotCheckedText() + ending,
                    elapsed);
}

std::string CheckReport::NotCheckedText() const {
  std::string text;
  if (not_checked_ != 0) text += ", " + std::to_string(not_checked_) + " not checked";
  if (away_ != 0) text += "; " + Counted(away_, "directory", "directories") + " not there";
  return text;
}

int CheckReport::ExitStatus() const {
  // Tested before the findings, so a check that found something but could not look everywhere
  // still returns kCheckIncomplete.
  if (failed_ != 0 || not_checked_ != 0 || away_ != 0 || report_.ExitStatus() != kExitDone)
    return kCheckIncomplete;
  return findings_ == 0 ? kCheckClean : kCheckFound;
}

}  // namespace dabrin
