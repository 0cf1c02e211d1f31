#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check/check_findings.h"
#include "run/command/command_line.h"
#include "run/report/progress_line.h"
#include "run/report/unattended_report.h"

namespace dabrin {

// The statuses of a check, as diff and cmp use theirs: nothing found; found
// something; something could not be checked (or the command line was
// wrong: kExitUsage is the same).
inline constexpr int kCheckClean = 0;
inline constexpr int kCheckFound = 1;
inline constexpr int kCheckIncomplete = 2;

// What a check reports: each listing's findings on the report stream as the
// check finds them, each failure and each directory not there through the
// unattended run's report, and the closing count (not with --quiet), which
// names the entries not checked and the directories not there when there
// are any:
//   3 listings: 2 checked, 1 failed; 1204 ZIP entries, 7 findings
//   3 listings: 3 checked, 0 failed; 1204 ZIP entries, 7 findings, 12 not
//     checked; 1 directory not there
// The log file gets all of it, between its first and last lines.
class CheckReport {
 public:
  CheckReport(const UnattendedRun& run, const UnattendedOutput& output, ProgressLine& progress)
      : report_(run, output, progress) {}

  // The log file's first line.
  void Started() { report_.Started(); }
  // The run covers these listings, and what could not be named as one.
  void CountListings(const std::vector<std::string>& listings, std::size_t not_named);
  // A listing checked, with `entries` ZIP entries, and what was found.
  void Checked(std::size_t entries, const ListingFindings& findings);
  // A line on standard error that fails nothing.
  void Warning(const std::string& text) { report_.Warning(text); }
  // The files in no listing, each line a finding.
  void InNoListing(const std::vector<std::string>& lines);
  // A download directory is not there: `line` says which and why.
  void DirectoryAway(const std::string& line);
  void Failed(const std::string& shown, const std::string& message);
  // What could not be named as a listing (see UnattendedReport::TargetFailed).
  void TargetFailed(const std::string& text, std::size_t listings);
  // `ending` is added to the closing count.
  void Closing(const std::string& ending, std::chrono::milliseconds elapsed);
  // Throws OutputFailed once a write has failed.
  void ThrowIfWriteFailed() const { report_.ThrowIfWriteFailed(); }
  // kCheckIncomplete when anything could not be checked (a listing failed, a
  // directory not there, a write failed), else kCheckFound when something
  // was found, else kCheckClean.
  int ExitStatus() const;

 private:
  std::string NotCheckedText() const;

  UnattendedReport report_;
  std::size_t listings_ = 0;
  std::size_t checked_ = 0;
  std::size_t failed_ = 0;
  std::int64_t entries_ = 0;
  std::int64_t findings_ = 0;
  std::int64_t not_checked_ = 0;
  std::int64_t away_ = 0;
};

}  // namespace dabrin
