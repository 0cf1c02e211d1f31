#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "listing/byte_stream.h"

namespace dabrin {

// Splits a byte stream into the lines of a DIR listing (or of dabrin.cfg):
// a carriage return ends a line and takes a line feed right after it along;
// any other line feed is an ordinary character, and so is a carriage return
// directly after it; NUL bytes are dropped as if they were not there; byte 26
// ends the stream. Lines may be of any length.
class LineReader {
 public:
  // `before_fill`, when given, is called just before the buffer is filled
  // again, while the views into it that LineAsRead gave are still valid.
  LineReader(ByteSource& source, std::size_t buffer_size,
             std::function<void()> before_fill = nullptr);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // True when at least one more character can be read before the end.
  bool HasFurtherLine();
  // The next line without its end, empty when there is none. The view stays
  // valid until the next call on this reader.
  std::string_view ReadLine();
  // How many bytes of the stream lie before the first character of the line
  // ReadLine returned last: earlier lines with their ends, and NUL bytes.
  std::uint64_t LineStart() const { return line_start_; }
  // The line ReadLine returned last and its end, as they lie in the buffer,
  // when that end is exactly CR LF and the whole of it lies in the buffer;
  // else empty. Valid until the buffer is filled again.
  std::string_view LineAsRead() const;

 private:
  bool SkipToNextCharacter();
  bool Fill();
  void FindNextNul();
  std::string_view TakeLine(const char* begin, const char* end);

  ByteSource& source_;
  std::function<void()> before_fill_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;            // first unread byte
  std::size_t end_ = 0;              // end of the usable bytes (before any byte 26)
  std::size_t next_nul_ = 0;         // first NUL at or after begin_, or end_
  std::uint64_t buffer_offset_ = 0;  // bytes of the stream before the buffer
  std::size_t filled_ = 0;           // bytes the last fill read, byte 26 and on included
  std::uint64_t line_start_ = 0;
  const char* line_in_buffer_ = nullptr;  // the last line, where it lies whole in the buffer
  std::size_t line_size_ = 0;
  bool source_ended_ = false;
  bool after_line_end_ = false;  // a line feed here still belongs to the last line's end
  std::string line_;             // a line that does not lie whole in the buffer
};

}  // namespace dabrin
