#pragma once

#include <string>
#include <string_view>

#include "run/report/text_output.h"

namespace dabrin {

// An unattended run's output held in memory; from the n-th write on, each
// write fails with an errno a test chooses, as a full disk or a closed pipe
// fails it.
class StringOutput : public TextOutput {
 public:
  int Write(std::string_view written) override {
    ++writes_;
    if (failing_write_ > 0 && writes_ >= failing_write_) return error_;
    text_.append(written);
    return 0;
  }

  // The n-th write from now on (1 is the next one) and every later one fail.
  void FailFromWrite(int n, int error) {
    failing_write_ = writes_ + n;
    error_ = error;
  }
  const std::string& str() const { return text_; }
  int writes() const { return writes_; }

 private:
  std::string text_;
  int writes_ = 0;
  int failing_write_ = 0;
  int error_ = 0;
};

}  // namespace dabrin
