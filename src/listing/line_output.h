#pragma once

#include <cstddef>
#include <string_view>

#include "listing/byte_stream.h"
#include "listing/pass_buffer.h"

namespace dabrin {

// Buffered lines of the work file: each line is written with CR LF after it,
// never broken at any width. The sink gets the buffer when it is full, and a
// piece larger than the buffer at once, so that no line is ever held whole.
class LineOutput {
 public:
  LineOutput(ByteSink& sink, std::size_t capacity);
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  void WriteLine(std::string_view line);
  void WriteLine(std::string_view first, std::string_view second);
  // Bytes as they are: part of a line, or lines with their ends.
  void Write(std::string_view bytes);
  // A line and its CR LF exactly as the listing holds them, where they lie
  // in the reader's buffer: lines that follow one another there make a run,
  // handed to the sink in one piece without being copied when it is long.
  // The bytes must stay as they are until EndRun or the next other call.
  void WriteAsRead(std::string_view line_and_end) {
    if (run_size_ > 0 && line_and_end.data() == run_ + run_size_) {
      run_size_ += line_and_end.size();
      return;
    }
    StartRun(line_and_end);
  }
  // Takes in the pending run, whose bytes are about to change.
  void EndRun();
  // Hands everything buffered to the sink.
  void Flush();

 private:
  void StartRun(std::string_view line_and_end);
  void Append(std::string_view bytes);
  void FlushBuffer();

  ByteSink& sink_;
  PassBuffer buffer_;  // its whole size is the capacity
  std::size_t used_ = 0;
  const char* run_ = nullptr;  // bytes of the reader's buffer still to write
  std::size_t run_size_ = 0;
};

}  // namespace dabrin
