#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

#include "listing/byte_stream.h"

namespace dabrin {

// Throws SignalStop once a signal asked the run to stop.
using StopCheck = std::function<void()>;

// The listing as the pass reads it, ending the run at once when a signal
// asks it to stop, however long the line being read.
class StopCheckedSource : public ByteSource {
 public:
  StopCheckedSource(ByteSource& source, StopCheck check) : source_(source), check_(check) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    check_();
    return source_.Read(buffer, size);
  }

 private:
  ByteSource& source_;
  StopCheck check_;
};

// The work file as the pass writes it: handed on in pieces no larger than
// this, so that a signal is answered within one piece's write even for a
// line of gigabytes.
class StopCheckedSink : public ByteSink {
 public:
  static constexpr std::size_t kLargestWrite = 1 << 20;

  StopCheckedSink(ByteSink& sink, StopCheck check) : sink_(sink), check_(check) {}
  void Write(const char* data, std::size_t size) override {
    while (size > 0) {
      check_();
      const std::size_t piece = std::min(size, kLargestWrite);
      sink_.Write(data, piece);
      data += piece;
      size -= piece;
    }
  }

 private:
  ByteSink& sink_;
  StopCheck check_;
};

}  // namespace dabrin
