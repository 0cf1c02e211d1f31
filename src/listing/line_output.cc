#include "listing/line_output.h"

#include <cstring>

namespace dabrin {

namespace {

// A shorter run is copied into the buffer: handing it to the sink by itself
// would cost a write of its own.
constexpr std::size_t kLongRun = 16 * 1024;

}  // namespace

LineOutput::LineOutput(ByteSink& sink, std::size_t capacity) : sink_(sink), buffer_(capacity) {}

void LineOutput::WriteLine(std::string_view line) {
  WriteLine(line, {});
}

void LineOutput::WriteLine(std::string_view first, std::string_view second) {
  EndRun();
  // Nearly every line fits in what is left of the buffer: one check for all
  // of it instead of one for each piece.
  if (first.size() + second.size() + 2 <= buffer_.size() - used_) {
    char* end = buffer_.data() + used_;
    if (!first.empty()) std::memcpy(end, first.data(), first.size());
    end += first.size();
    if (!second.empty()) std::memcpy(end, second.data(), second.size());
    end += second.size();
    end[0] = '\r';
    end[1] = '\n';
    used_ += first.size() + second.size() + 2;
    return;
  }
  Append(first);
  Append(second);
  Append("\r\n");
}

void LineOutput::Write(std::string_view bytes) {
  EndRun();
  Append(bytes);
}

void LineOutput::StartRun(std::string_view line_and_end) {
  EndRun();
  run_ = line_and_end.data();
  run_size_ = line_and_end.size();
}

void LineOutput::EndRun() {
  if (run_size_ == 0) return;
  const std::string_view run(run_, run_size_);
  run_size_ = 0;
  if (run.size() < kLongRun) {
    Append(run);
    return;
  }
  FlushBuffer();
  sink_.Write(run.data(), run.size());
}

void LineOutput::Flush() {
  EndRun();
  FlushBuffer();
}

void LineOutput::FlushBuffer() {
  if (used_ == 0) return;
  sink_.Write(buffer_.data(), used_);
  used_ = 0;
}

void LineOutput::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == buffer_.size()) FlushBuffer();
    if (used_ == 0 && bytes.size() >= buffer_.size()) {
      // A piece larger than the buffer goes straight to the sink.
      sink_.Write(bytes.data(), bytes.size());
      return;
    }
    const std::size_t room = buffer_.size() - used_;
    const std::size_t taken = bytes.size() < room ? bytes.size() : room;
    std::memcpy(buffer_.data() + used_, bytes.data(), taken);
    used_ += taken;
    bytes.remove_prefix(taken);
  }
}

}  // namespace dabrin
