#include "listing/line_output.h"

namespace dabrin {

LineOutput::LineOutput(ByteSink& sink, std::size_t capacity)
    : sink_(sink), capacity_(capacity == 0 ? 1 : capacity) {
  buffer_.reserve(capacity_);
}

void LineOutput::WriteLine(std::string_view line) {
  WriteLine(line, {});
}

void LineOutput::WriteLine(std::string_view first, std::string_view second) {
  Append(first);
  Append(second);
  Append("\r\n");
}

void LineOutput::Flush() {
  if (buffer_.empty()) return;
  sink_.Write(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void LineOutput::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (buffer_.size() == capacity_) Flush();
    std::size_t room = capacity_ - buffer_.size();
    if (buffer_.empty() && bytes.size() >= capacity_) {
      // A piece larger than the buffer goes straight to the sink.
      sink_.Write(bytes.data(), bytes.size());
      return;
    }
    std::size_t taken = bytes.size() < room ? bytes.size() : room;
    buffer_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
  }
}

}  // namespace dabrin
