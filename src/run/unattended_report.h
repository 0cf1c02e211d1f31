#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "listing/byte_stream.h"
#include "listing/listing_pass.h"
#include "run/command_line.h"
#include "run/progress_line.h"

namespace dabrin {

// Where an unattended run writes. `report`: one line per listing and a
// closing line (standard output; standard error in a dry run, so that the
// diff stays clean). `errors`: one line per failure. `diff`: a dry run's
// diffs. `progress`: where the one-line progress display goes, or null.
struct UnattendedOutput {
  std::ostream& report;
  std::ostream& errors;
  ByteSink& diff;
  std::ostream* progress = nullptr;
};

// The log of an unattended run: a line for each listing replaced or shown,
// a line for each failure, a closing line with the totals, and the exit
// status they make.
class UnattendedReport {
 public:
  UnattendedReport(const UnattendedRun& run, const UnattendedOutput& output, ProgressLine& progress)
      : run_(run), output_(output), progress_(progress) {}

  // The run covers `count` more listings.
  void CountListings(std::size_t count) { listings_ += count; }
  void Replaced(const std::string& shown, const PassCounters& counters, const std::string& backup);
  void DryRunShown(const std::string& shown, const PassCounters& counters);
  // The listing came out as it was read, and was left alone.
  void Unchanged(const std::string& shown, const PassCounters& counters);
  // Its backup took its place; the listing replaced became the backup, or
  // there was none (`kept_listing` false).
  void Restored(const std::string& shown, const std::string& backup, bool kept_listing);
  // A leftover the sweep of the current directory deleted.
  void Deleted(const std::string& name);
  // `shown` names what failed; empty when the message names it itself.
  void Failed(const std::string& shown, const std::string& message);
  // The closing line, for a run over more than one listing; `ending` is
  // added to it.
  void Closing(const std::string& ending);
  // 0 when nothing failed, else 1.
  int ExitStatus() const;

 private:
  void Line(const std::string& line);

  const UnattendedRun& run_;
  const UnattendedOutput& output_;
  ProgressLine& progress_;
  std::size_t listings_ = 0;
  std::size_t done_ = 0;
  std::size_t unchanged_ = 0;
  std::size_t failed_ = 0;
  std::int64_t date_changes_ = 0;
};

}  // namespace dabrin
