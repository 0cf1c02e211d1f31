#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "listing/listing_pass.h"
#include "run/report/text_output.h"

namespace dabrin {

// A count as a person reads it: 1,420,000.
std::string WithThousands(std::int64_t value);

// One line on a terminal's standard error, redrawn at most ten times a
// second once the run has taken half a second, and erased at the end. With
// no output it shows nothing. A write that fails is left to the run's own
// lines to report.
class ProgressLine : public CounterDisplay {
 public:
  explicit ProgressLine(TextOutput* out);
  ~ProgressLine() override;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Listing(std::size_t number, std::size_t count, const std::string& name);
  // "waiting for 2 held listings, 897 seconds left: DIR2, conf/DIR5".
  void Waiting(const std::vector<std::string>& held, std::chrono::seconds left);
  void ShowCounter(Counter counter, std::int64_t value) override;
  void Erase();

 private:
  using Clock = std::chrono::steady_clock;
  void Show(const std::string& text);

  TextOutput* out_;
  Clock::time_point start_;
  Clock::time_point last_{};
  std::string prefix_;
  bool shown_ = false;
};

}  // namespace dabrin
