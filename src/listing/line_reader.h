#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "listing/byte_stream.h"
#include "listing/pass_buffer.h"

namespace dabrin {

// How the reader looks for the bytes that matter to the line rules (CR, NUL
// and byte 26) in each buffer: 32 bytes at a time where the processor can
// (AVX2, chosen when the program runs), 16 bytes at a time (SSE2, which every
// x86-64 processor has), or one byte at a time. Every scan finds the same
// lines; tests choose the narrower ones to try them on any processor.
enum class LineScan { Widest, SixteenBytes, ByteByByte };

// Lines longer than this that do not lie whole in the buffer are handed out
// in parts (ReadMore), so that no line is ever held whole.
inline constexpr std::size_t kLongestWholeLine = 256 * 1024;

// Splits a byte stream into the lines of a DIR listing (or of dabrin.cfg):
// a carriage return ends a line and takes a line feed right after it along;
// any other line feed is an ordinary character, and so is a carriage return
// directly after it; NUL bytes are dropped as if they were not there; byte 26
// ends the stream. Lines may be of any length.
class LineReader {
 public:
  // The bytes the line rules give a meaning to.
  static constexpr char kCarriageReturn = '\r';
  static constexpr char kLineFeed = '\n';
  static constexpr char kNul = 0;
  static constexpr char kEndOfFileMark = 26;
  // The bytes whose marks one word of marks holds.
  static constexpr std::size_t kWordBytes = 64;

  // `before_fill`, when given, is called just before the buffer is filled
  // again, while the views into it that LineAsRead gave are still valid.
  // A line up to `longest_whole_line` characters (at least 80) comes whole.
  LineReader(ByteSource& source, std::size_t buffer_size,
             std::function<void()> before_fill = nullptr, LineScan scan = LineScan::Widest,
             std::size_t longest_whole_line = kLongestWholeLine);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // True when at least one more character can be read before the end.
  bool HasFurtherLine() {
    if (begin_ < end_ && !after_line_end_ && !line_goes_on_ && buffer_[begin_] != kNul &&
        buffer_[begin_] != kEndOfFileMark) {
      return true;
    }
    return SkipToNextLine();
  }
  // The next line without its end, empty when there is none; a line longer
  // than the longest whole line may come as its first part only, at least
  // that long, and LineGoesOn then tells that ReadMore has the rest. The
  // view stays valid until the next call on this reader.
  std::string_view ReadLine() {
    as_read_ = {};
    if (!HasFurtherLine()) return {};
    line_start_ = buffer_offset_ + begin_;
    const std::size_t line_begin = begin_;
    const std::size_t line_end = FindLineEnd();
    if (line_end == end_) return AssembleLine();
    EndLineAt(line_end);
    if (begin_ == line_end + 2) {
      as_read_ = std::string_view(buffer_.data() + line_begin, begin_ - line_begin);
    }
    const std::string_view line(buffer_.data() + line_begin, line_end - line_begin);
    if (!saw_line_feed_ && lone_line_feeds_) NoteLineFeeds(line);
    return line;
  }
  // The usual line, taken without the checks ReadLine makes: the next line
  // when it lies whole in the buffer with its CR LF right after it, and the
  // buffer holds no line feed that ends no line. LineAsRead is then the line
  // with its end. False otherwise, and nothing is read: ReadLine takes the
  // line then.
  bool ReadWholeLine(std::string_view& line) {
    if (lone_line_feeds_ || after_line_end_ || line_goes_on_ || begin_ >= end_) return false;
    // With no line feed that ends no line, none stands before this CR either.
    const std::size_t carriage_return = NextMark(begin_);
    if (carriage_return + 1 >= end_ || buffer_[carriage_return] != kCarriageReturn ||
        buffer_[carriage_return + 1] != kLineFeed)
      return false;
    line_start_ = buffer_offset_ + begin_;
    line = std::string_view(buffer_.data() + begin_, carriage_return - begin_);
    as_read_ = std::string_view(buffer_.data() + begin_, carriage_return + 2 - begin_);
    begin_ = carriage_return + 2;
    saw_cr_lf_ = true;
    return true;
  }
  bool LineGoesOn() const { return line_goes_on_; }
  // The next part of a line that goes on; the part that ends the line (it
  // may be empty) leaves LineGoesOn false. Valid until the next call.
  std::string_view ReadMore();
  // How many bytes of the stream lie before the first character of the line
  // ReadLine returned last: earlier lines with their ends, and NUL bytes.
  std::uint64_t LineStart() const { return line_start_; }
  // The line ReadLine returned last and its end, as they lie in the buffer,
  // when that end is exactly CR LF and the whole of it lies in the buffer;
  // else empty. Valid until the buffer is filled again.
  std::string_view LineAsRead() const { return as_read_; }
  // True when the stream read so far holds line feeds but not one line
  // ended by CR LF: a listing written with the line ends of Unix.
  bool LineFeedsOnly() const { return saw_line_feed_ && !saw_cr_lf_; }
  // True once a line read so far holds a line feed that ends no line: one
  // that no CR comes before (NUL bytes between aside).
  bool SawLineFeed() const { return saw_line_feed_; }

 private:
  // The characters from begin_ up to the next NUL, byte 26, buffer's end or
  // line end; previous is the line's character before them.
  struct Segment {
    std::string_view characters;
    bool ends_line;
  };

  bool SkipToNextLine();
  bool SkipToNextCharacter();
  void SkipRestOfLine();
  bool Fill();
  void MarkBuffer(std::size_t size);

  // The first marked position at or after `at`; end_ at the latest, since
  // byte 26 is marked where it ends the stream and so is the end of a fill.
  std::size_t NextMark(std::size_t at) const {
    std::size_t word = at / kWordBytes;
    std::uint64_t bits = marks_[word] & (~std::uint64_t{0} << (at % kWordBytes));
    while (bits == 0)
      bits = marks_[++word];
    return word * kWordBytes + static_cast<std::size_t>(__builtin_ctzll(bits));
  }

  // The carriage return that ends the line from begin_, where the line lies
  // whole in the buffer with no NUL byte in it; end_ otherwise.
  std::size_t FindLineEnd() const {
    for (std::size_t at = begin_;;) {
      const std::size_t mark = NextMark(at);
      if (mark == end_ || buffer_[mark] != kCarriageReturn) return end_;
      if (mark == begin_ || buffer_[mark - 1] != kLineFeed) return mark;
      at = mark + 1;
    }
  }

  // Steps past the carriage return that ends a line, and past its line feed
  // where that follows at once; else a line feed after NUL bytes or in the
  // next buffer still belongs to it.
  void EndLineAt(std::size_t carriage_return) {
    begin_ = carriage_return + 1;
    if (begin_ < end_ && buffer_[begin_] == kLineFeed) {
      saw_cr_lf_ = true;
      ++begin_;
      return;
    }
    after_line_end_ = begin_ == end_ || buffer_[begin_] == kNul;
  }

  Segment NextSegment(char previous);
  std::string_view AssembleLine();
  void NoteLineFeeds(std::string_view characters);

  ByteSource& source_;
  std::function<void()> before_fill_;
  bool (*mark_words_)(const char* bytes, std::size_t words, std::uint64_t* marks);
  std::size_t longest_whole_line_;
  PassBuffer buffer_;
  // Bit i of word i / 64 is set where buffer_[i] is CR, NUL or 26, and at
  // the end of what the last fill read, so that every search stops there.
  std::vector<std::uint64_t> marks_;
  std::size_t begin_ = 0;            // first unread byte
  std::size_t end_ = 0;              // end of the usable bytes (before any byte 26)
  std::uint64_t buffer_offset_ = 0;  // bytes of the stream before the buffer
  std::size_t filled_ = 0;           // bytes the last fill read, byte 26 and on included
  std::uint64_t line_start_ = 0;
  std::string_view as_read_;
  bool source_ended_ = false;
  bool after_line_end_ = false;  // a line feed here still belongs to the last line's end
  bool line_goes_on_ = false;    // the last line was handed out in part
  char last_character_ = kNul;   // of the line handed out in part, so far
  bool saw_line_feed_ = false;
  // The buffer may hold a line feed that ends no line: its lines are looked at.
  bool lone_line_feeds_ = true;
  bool saw_cr_lf_ = false;
  std::string line_;  // a line that does not lie whole in the buffer
};

}  // namespace dabrin
