#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "listing/listing_pass.h"

namespace dabrin {

// A count as a person reads it: 1,420,000.
std::string WithThousands(std::int64_t value);

// One line on a terminal's standard error, redrawn at most ten times a
// second once the run has taken half a second, and erased at the end. With
// no stream it shows nothing.
class ProgressLine : public CounterDisplay {
 public:
  explicit ProgressLine(std::ostream* out);
  ~ProgressLine() override;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Listing(std::size_t number, std::size_t count, const std::string& name);
  void Waiting(const std::string& what);
  void ShowCounter(Counter counter, std::int64_t value) override;
  void Erase();

 private:
  using Clock = std::chrono::steady_clock;
  void Show(const std::string& text);

  std::ostream* out_;
  Clock::time_point start_;
  Clock::time_point last_{};
  std::string prefix_;
  bool shown_ = false;
};

}  // namespace dabrin
