#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "listing/byte_stream.h"

namespace dabrin {

// Buffered lines of the work file: each line is written with CR LF after it,
// never broken at any width.
class LineOutput {
 public:
  LineOutput(ByteSink& sink, std::size_t capacity);
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  void WriteLine(std::string_view line);
  void WriteLine(std::string_view first, std::string_view second);
  // Hands everything buffered to the sink.
  void Flush();

 private:
  void Append(std::string_view bytes);

  ByteSink& sink_;
  std::vector<char> buffer_;  // its whole size is the capacity
  std::size_t used_ = 0;
};

}  // namespace dabrin
