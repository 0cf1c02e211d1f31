/*
 * Draws a single overwritten status line on an output that may be null. The public methods compose
 * a text and pass it to Show, which drops it when the run is young or the last drawing recent.
 * Listing also leaves its text in `prefix_`, on which each later counter update builds. Erase
 * clears the line before other output is written, and the destructor calls it too.
 */
#include "run/report/progress_line.h"

#include "run/report/report_text.h"
#include "run/report/shell_quoting.h"

namespace dabrin {
namespace {

constexpr auto kProgressDelay = std::chrono::milliseconds(500);
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr std::size_t kProgressWidth = 79;

}  // namespace

std::string WithThousands(std::int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  // Works from the right, so that earlier insertions do not shift later places: 1420000 gets a
  // comma at 4, then at 1, giving 1,420,000.
  for (std::size_t at = digits.size(); at > 3; at -= 3)
    digits.insert(at - 3, 1, ',');
  if (value < 0) digits.insert(0, 1, '-');
  return digits;
}

ProgressLine::ProgressLine(TextOutput* out) : out_(out), start_(Clock::now()) {}

ProgressLine::~ProgressLine() {
  Erase();
}

void ProgressLine::Listing(std::size_t number, std::size_t count, const std::string& name) {
  // Kept even when Show draws nothing, because ShowCounter needs it for its own text.
  prefix_ = "listing " + std::to_string(number) + " of " + std::to_string(count) + ": " +
            ShellQuoted(name);
  Show(prefix_);
}

void ProgressLine::Waiting(const std::vector<std::string>& held, std::chrono::seconds left) {
  std::string text = "waiting for " + Counted(static_cast<std::int64_t>(held.size()),
                                              "held listing", "held listings");
  text += ", " + Counted(left.count(), "second", "seconds") + " left:";
  for (std::size_t i = 0; i < held.size(); ++i)
    text += (i == 0 ? " " : ", ") + ShellQuoted(held[i]);
  Show(text);
}

void ProgressLine::ShowCounter(Counter counter, std::int64_t value) {
  if (counter != Counter::LinesRead || out_ == nullptr) return;
  // Told once per buffer of the listing: the clock can be looked at each time.
  Show(prefix_ + ", " + WithThousands(value) + " lines");
}

void ProgressLine::Erase() {
  if (out_ == nullptr || !shown_) return;
  out_->Write("\r\x1b[K");
  shown_ = false;
}

void ProgressLine::Show(const std::string& text) {
  if (out_ == nullptr) return;
  const auto now = Clock::now();
  // A text that comes too soon is dropped, not queued: the next call brings a newer one.
  if (now - start_ < kProgressDelay || now - last_ < kProgressInterval) return;
  last_ = now;
  // The erase sequence clears one terminal row, so the text is cut to stay within 80 columns; a
  // wrapped line would leave its first row behind.
  out_->Write("\r\x1b[K" + text.substr(0, kProgressWidth));
  shown_ = true;
}

}  // namespace dabrin
