#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/report/log_file.h"
#include "run/report/progress_line.h"
#include "run/report/text_output.h"

namespace dabrin {

// Where an unattended run writes. `report`: one line per listing and a
// closing line (standard output; standard error in a dry run, so that the
// diff stays clean). `errors`: one line per failure. `diff`: a dry run's
// diffs. `progress`: where the one-line progress display goes, or null.
// `log`: the --log-file, which also gets every line of `report` and
// `errors`, or null.
struct UnattendedOutput {
  TextOutput& report;
  TextOutput& errors;
  TextOutput& diff;
  TextOutput* progress = nullptr;
  LogFile* log = nullptr;
};

// The run's outputs as the report writes them: each line printable, in one
// write, the progress line erased first. A write that fails is not retried
// on that output; the others still get each line, and the first failure is
// kept, to end the run at its next stop check.
class ReportOutputs {
 public:
  ReportOutputs(const UnattendedOutput& output, ProgressLine& progress)
      : output_(output), progress_(progress) {}

  const UnattendedOutput& output() const { return output_; }
  // `line` and its line end on `out`.
  void Send(TextOutput& out, const std::string& line);
  // Whole lines, each printable, on `out` in one write.
  void SendText(TextOutput& out, const std::string& text);
  // `line` in the log file, and several lines of one moment.
  void Log(const std::string& line);
  void LogLines(const std::vector<std::string>& lines);
  // A failed write of the diff, unless the report's own was recorded first.
  void DiffFailed(const OutputFailed& failure);
  bool write_failed() const { return write_failure_.has_value(); }
  // Throws OutputFailed once a write has failed.
  void ThrowIfWriteFailed() const;
  // The failed write's message, once, for the report to tell.
  std::optional<std::string> UntoldFailure();

 private:
  void Record(const OutputFailed& failure);

  const UnattendedOutput& output_;
  ProgressLine& progress_;
  std::vector<const TextOutput*> failed_outputs_;
  bool log_failed_ = false;
  std::optional<OutputFailed> write_failure_;
  bool write_failure_told_ = false;
};

}  // namespace dabrin
