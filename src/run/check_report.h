#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "run/command_line.h"
#include "run/progress_line.h"
#include "run/unattended_report.h"

namespace dabrin {

// What a check reports: each listing's findings on the report stream as the
// check finds them, each failure through the unattended run's report, and
// the closing count (not with --quiet):
//   3 listings: 2 checked, 1 failed; 1,204 ZIP entries, 7 findings
class CheckReport {
 public:
  CheckReport(const UnattendedRun& run, const UnattendedOutput& output, ProgressLine& progress)
      : run_(run), output_(output), progress_(progress), failures_(run, output, progress) {}

  // The run covers `count` more listings.
  void CountListings(std::size_t count) { listings_ += count; }
  // A listing checked, with `entries` ZIP entries, and what was found.
  void Checked(std::size_t entries, const std::vector<std::string>& findings);
  // `shown` names what failed; empty when the message names it itself.
  void Failed(const std::string& shown, const std::string& message);
  // `ending` is added to the closing count.
  void Closing(const std::string& ending);
  // 0 when nothing was found and nothing failed, else 1.
  int ExitStatus() const;

 private:
  const UnattendedRun& run_;
  const UnattendedOutput& output_;
  ProgressLine& progress_;
  UnattendedReport failures_;
  std::size_t listings_ = 0;
  std::size_t checked_ = 0;
  std::size_t failed_ = 0;
  std::int64_t entries_ = 0;
  std::int64_t findings_ = 0;
};

}  // namespace dabrin
