#include "listing/line_reader.h"

#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dabrin {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfFileMark = 26;
constexpr char kNoCharacter = 0;  // NUL never stands in a line

// The first carriage return in [begin, end) that ends the line, or null. One
// directly after a line feed of the line is ordinary; previous is the line's
// character before begin.
// The first carriage return in [p, end), or null: sixteen bytes at a time
// where the processor allows, as a listing's lines are short and a library
// call costs more than the search.
const char* FindCarriageReturn(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(kCarriageReturn);
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted));
    if (found != 0) return p + __builtin_ctz(static_cast<unsigned>(found));
  }
#endif
  return static_cast<const char*>(
      std::memchr(p, kCarriageReturn, static_cast<std::size_t>(end - p)));
}

const char* FindLineEnd(const char* begin, const char* end, char previous) {
  for (const char* p = begin; p < end; ++p) {
    p = FindCarriageReturn(p, end);
    if (p == nullptr) return nullptr;
    char before = p > begin ? p[-1] : previous;
    if (before != kLineFeed) return p;
  }
  return nullptr;
}

}  // namespace

LineReader::LineReader(ByteSource& source, std::size_t buffer_size,
                       std::function<void()> before_fill)
    : source_(source),
      before_fill_(std::move(before_fill)),
      buffer_(buffer_size == 0 ? 1 : buffer_size) {}

bool LineReader::HasFurtherLine() {
  return SkipToNextCharacter();
}

std::string_view LineReader::ReadLine() {
  line_.clear();
  line_in_buffer_ = nullptr;
  while (SkipToNextCharacter()) {
    // Each turn but the last takes at least one character into line_.
    if (line_.empty()) line_start_ = buffer_offset_ + begin_;
    const char* begin = buffer_.data() + begin_;
    const char* segment_end = buffer_.data() + next_nul_;
    char previous = line_.empty() ? kNoCharacter : line_.back();
    if (const char* line_end = FindLineEnd(begin, segment_end, previous)) {
      begin_ = static_cast<std::size_t>(line_end - buffer_.data()) + 1;
      after_line_end_ = true;
      return TakeLine(begin, line_end);
    }
    line_.append(begin, segment_end);
    begin_ = next_nul_;
  }
  return line_;
}

// Steps over NUL bytes and the line feed of the last line's end, refilling the
// buffer as needed. False at the end of the stream.
bool LineReader::SkipToNextCharacter() {
  for (;;) {
    if (begin_ == end_ && !Fill()) return false;
    if (begin_ == next_nul_) {
      ++begin_;
      FindNextNul();
    } else if (after_line_end_) {
      after_line_end_ = false;
      if (buffer_[begin_] == kLineFeed) ++begin_;
    } else {
      return true;
    }
  }
}

bool LineReader::Fill() {
  if (source_ended_) return false;
  if (before_fill_) before_fill_();
  line_in_buffer_ = nullptr;
  std::size_t count = source_.Read(buffer_.data(), buffer_.size());
  buffer_offset_ += filled_;
  filled_ = count;
  begin_ = 0;
  end_ = count;
  if (count == 0) source_ended_ = true;
  if (const void* mark = std::memchr(buffer_.data(), kEndOfFileMark, count)) {
    end_ = static_cast<std::size_t>(static_cast<const char*>(mark) - buffer_.data());
    source_ended_ = true;
  }
  FindNextNul();
  return end_ > 0;
}

void LineReader::FindNextNul() {
  const void* nul = std::memchr(buffer_.data() + begin_, 0, end_ - begin_);
  next_nul_ = nul == nullptr
                  ? end_
                  : static_cast<std::size_t>(static_cast<const char*>(nul) - buffer_.data());
}

// A line that lies whole in the buffer is handed out as it stands there.
std::string_view LineReader::TakeLine(const char* begin, const char* end) {
  if (line_.empty()) {
    line_in_buffer_ = begin;
    line_size_ = static_cast<std::size_t>(end - begin);
    return std::string_view(begin, line_size_);
  }
  line_.append(begin, end);
  return line_;
}

// The line feed of the end is the next byte, unless NUL bytes or the
// buffer's end come first.
std::string_view LineReader::LineAsRead() const {
  if (line_in_buffer_ == nullptr || !after_line_end_ || begin_ >= end_ ||
      buffer_[begin_] != kLineFeed)
    return {};
  return std::string_view(line_in_buffer_, line_size_ + 2);
}

}  // namespace dabrin
