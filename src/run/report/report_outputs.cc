#include "run/report/report_outputs.h"

#include <algorithm>

#include "run/report/report_text.h"

namespace dabrin {

void ReportOutputs::Send(TextOutput& out, const std::string& line) {
  SendText(out, PrintableText(line) + "\n");
}

void ReportOutputs::SendText(TextOutput& out, const std::string& text) {
  if (std::find(failed_outputs_.begin(), failed_outputs_.end(), &out) != failed_outputs_.end())
    return;
  progress_.Erase();
  if (const int error = out.Write(text)) {
    failed_outputs_.push_back(&out);
    Record(OutputFailed(error, ""));
  }
}

void ReportOutputs::Log(const std::string& line) {
  if (output_.log == nullptr || log_failed_) return;
  if (const int error = output_.log->Write(PrintableText(line))) {
    log_failed_ = true;
    Record(OutputFailed(error, output_.log->shown()));
  }
}

void ReportOutputs::LogLines(const std::vector<std::string>& lines) {
  if (output_.log == nullptr || log_failed_) return;
  if (const int error = output_.log->WriteLines(lines)) {
    log_failed_ = true;
    Record(OutputFailed(error, output_.log->shown()));
  }
}

void ReportOutputs::DiffFailed(const OutputFailed& failure) {
  // A failure already recorded is the report's own, thrown at a stop check.
  if (write_failure_) return;
  failed_outputs_.push_back(&output_.diff);
  Record(failure);
}

void ReportOutputs::ThrowIfWriteFailed() const {
  if (write_failure_) throw *write_failure_;
}

// Told once, where it can still be written: on standard error and in the
// log file, whichever did not fail.
std::optional<std::string> ReportOutputs::UntoldFailure() {
  if (!write_failure_ || write_failure_told_) return std::nullopt;
  write_failure_told_ = true;
  return WriteErrorText(*write_failure_);
}

void ReportOutputs::Record(const OutputFailed& failure) {
  if (!write_failure_) write_failure_ = failure;
}

}  // namespace dabrin
