#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "run/command/command_line.h"
#include "run/report/progress_line.h"
#include "run/report/unattended_report.h"

namespace dabrin {

// What a check reports: each listing's findings on the report stream as the
// check finds them, each failure through the unattended run's report, and
// the closing count (not with --quiet):
//   3 listings: 2 checked, 1 failed; 1204 ZIP entries, 7 findings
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
  void Checked(std::size_t entries, const std::vector<std::string>& findings);
  void Failed(const std::string& shown, const std::string& message);
  // What could not be named as a listing (see UnattendedReport::TargetFailed).
  void TargetFailed(const std::string& text, std::size_t listings);
  // `ending` is added to the closing count.
  void Closing(const std::string& ending, std::chrono::milliseconds elapsed);
  // Throws OutputFailed once a write has failed.
  void ThrowIfWriteFailed() const { report_.ThrowIfWriteFailed(); }
  // 0 when nothing was found and nothing failed, else 1.
  int ExitStatus() const;

 private:
  UnattendedReport report_;
  std::size_t listings_ = 0;
  std::size_t checked_ = 0;
  std::size_t failed_ = 0;
  std::int64_t entries_ = 0;
  std::int64_t findings_ = 0;
};

}  // namespace dabrin
