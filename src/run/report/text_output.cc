/*
 * Writes text to an open descriptor, words the failure of a write, and gathers a diff into large
 * writes. BufferedDiff passes its text on by itself once enough is held; the remainder needs a
 * last Flush by the caller.
 */
#include "run/report/text_output.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace dabrin {

int DescriptorOutput::Write(std::string_view text) {
  return WriteWhole(calls_, fd_, text.data(), text.size());
}

OutputFailed::OutputFailed(int error, std::string output)
    : RunStop(std::strerror(error)), error_(error), output_(std::move(output)) {}

std::string WriteErrorText(const OutputFailed& failure) {
  const std::string text = std::string("write error: ") + std::strerror(failure.error());
  return failure.output().empty() ? text : failure.output() + ": " + text;
}

void BufferedDiff::Write(const char* data, std::size_t size) {
  gathered_.append(data, size);
  wrote_ = wrote_ || size > 0;
  if (gathered_.size() >= kFlushSize) Flush();
}

void BufferedDiff::Flush() {
  if (gathered_.empty()) return;
  const int error = out_.Write(gathered_);
  // Cleared before the throw, so a later Flush does not write the failed text again.
  gathered_.clear();
  if (error != 0) throw OutputFailed(error, "");
}

}  // namespace dabrin
