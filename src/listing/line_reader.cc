#include "listing/line_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DABRIN_HAS_AVX2_SCAN 1
#endif

namespace dabrin {

namespace {

// For the scans, which are no members.
constexpr char kCarriageReturn = LineReader::kCarriageReturn;
constexpr char kNul = LineReader::kNul;
constexpr char kEndOfFileMark = LineReader::kEndOfFileMark;
constexpr std::size_t kWordBytes = LineReader::kWordBytes;
constexpr std::size_t kShortestLongestWholeLine = 80;

// Marks the words' bytes and returns true when a line feed among them may
// end no line: one with no CR right before it (the first byte's is not
// known). A CR LF listing gives false for nearly every buffer, and its lines
// need no look for a line feed of their own.
using MarkWords = bool (*)(const char* bytes, std::size_t words, std::uint64_t* marks);

// Bit i set where a line feed stands at bit i with no CR at bit i - 1;
// `carriage_return_before` is the CR bit of the byte before bit 0.
constexpr std::uint64_t LoneLineFeeds(std::uint64_t line_feeds, std::uint64_t carriage_returns,
                                      std::uint64_t carriage_return_before) {
  return line_feeds & ~(carriage_returns << 1 | carriage_return_before);
}

bool IsMarked(char c) {
  return c == kCarriageReturn || c == kNul || c == kEndOfFileMark;
}

// The marks of up to 64 bytes, one bit per byte.
std::uint64_t MarkOneByOne(const char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The 64-bit one matters: i reaches 63, and shifting a plain int that far is undefined.
    if (IsMarked(bytes[i])) word |= std::uint64_t{1} << i;
  }
  return word;
}

bool MarkWordsByteByByte(const char* bytes, std::size_t words, std::uint64_t* marks) {
  for (std::size_t w = 0; w < words; ++w)
    marks[w] = MarkOneByOne(bytes + w * kWordBytes, kWordBytes);
  const std::size_t size = words * kWordBytes;
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] == LineReader::kLineFeed && (i == 0 || bytes[i - 1] != kCarriageReturn))
      return true;
  }
  return false;
}

// The marks of a piece of bytes, its CRs and its line feeds, one bit each.
struct PieceMarks {
  std::uint64_t marks;
  std::uint64_t carriage_returns;
  std::uint64_t line_feeds;
};

#if defined(__SSE2__)
PieceMarks MarkSixteen(const char* bytes) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i carriage_returns = _mm_cmpeq_epi8(chunk, _mm_set1_epi8(kCarriageReturn));
  const __m128i nuls = _mm_cmpeq_epi8(chunk, _mm_setzero_si128());
  const __m128i end_marks = _mm_cmpeq_epi8(chunk, _mm_set1_epi8(kEndOfFileMark));
  const __m128i line_feeds = _mm_cmpeq_epi8(chunk, _mm_set1_epi8(LineReader::kLineFeed));
  const __m128i found = _mm_or_si128(_mm_or_si128(carriage_returns, nuls), end_marks);
  return {static_cast<std::uint16_t>(_mm_movemask_epi8(found)),
          static_cast<std::uint16_t>(_mm_movemask_epi8(carriage_returns)),
          static_cast<std::uint16_t>(_mm_movemask_epi8(line_feeds))};
}

bool MarkWordsSixteenBytes(const char* bytes, std::size_t words, std::uint64_t* marks) {
  std::uint64_t lone = 0;
  std::uint64_t carriage_return_before = 0;
  for (std::size_t w = 0; w < words; ++w) {
    PieceMarks word{0, 0, 0};
    for (unsigned piece = 0; piece < 4; ++piece) {
      const PieceMarks part = MarkSixteen(bytes + w * kWordBytes + piece * 16);
      word.marks |= part.marks << (piece * 16);
      word.carriage_returns |= part.carriage_returns << (piece * 16);
      word.line_feeds |= part.line_feeds << (piece * 16);
    }
    marks[w] = word.marks;
    lone |= LoneLineFeeds(word.line_feeds, word.carriage_returns, carriage_return_before);
    carriage_return_before = word.carriage_returns >> 63;
  }
  return lone != 0;
}
#endif

#if defined(DABRIN_HAS_AVX2_SCAN)
[[gnu::target("avx2")]] PieceMarks MarkThirtyTwo(const char* bytes) {
  const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  const __m256i carriage_returns = _mm256_cmpeq_epi8(chunk, _mm256_set1_epi8(kCarriageReturn));
  const __m256i nuls = _mm256_cmpeq_epi8(chunk, _mm256_setzero_si256());
  const __m256i end_marks = _mm256_cmpeq_epi8(chunk, _mm256_set1_epi8(kEndOfFileMark));
  const __m256i line_feeds = _mm256_cmpeq_epi8(chunk, _mm256_set1_epi8(LineReader::kLineFeed));
  const __m256i found = _mm256_or_si256(_mm256_or_si256(carriage_returns, nuls), end_marks);
  return {static_cast<std::uint32_t>(_mm256_movemask_epi8(found)),
          static_cast<std::uint32_t>(_mm256_movemask_epi8(carriage_returns)),
          static_cast<std::uint32_t>(_mm256_movemask_epi8(line_feeds))};
}

[[gnu::target("avx2")]] bool MarkWordsThirtyTwoBytes(const char* bytes, std::size_t words,
                                                     std::uint64_t* marks) {
  std::uint64_t lone = 0;
  std::uint64_t carriage_return_before = 0;
  for (std::size_t w = 0; w < words; ++w) {
    const PieceMarks low = MarkThirtyTwo(bytes + w * kWordBytes);
    const PieceMarks high = MarkThirtyTwo(bytes + w * kWordBytes + 32);
    marks[w] = low.marks | high.marks << 32;
    const std::uint64_t carriage_returns = low.carriage_returns | high.carriage_returns << 32;
    lone |= LoneLineFeeds(low.line_feeds | high.line_feeds << 32, carriage_returns,
                          carriage_return_before);
    carriage_return_before = carriage_returns >> 63;
  }
  return lone != 0;
}
#endif

MarkWords SixteenBytesScan() {
#if defined(__SSE2__)
  return MarkWordsSixteenBytes;
#else
  return MarkWordsByteByByte;
#endif
}

MarkWords ChosenScan(LineScan scan) {
  switch (scan) {
    case LineScan::ByteByByte:
      return MarkWordsByteByByte;
    case LineScan::SixteenBytes:
      return SixteenBytesScan();
    case LineScan::Widest:
      break;
  }
#if defined(DABRIN_HAS_AVX2_SCAN)
  if (__builtin_cpu_supports("avx2")) return MarkWordsThirtyTwoBytes;
#endif
  return SixteenBytesScan();
}

}  // namespace

LineReader::LineReader(ByteSource& source, std::size_t buffer_size,
                       std::function<void()> before_fill, LineScan scan,
                       std::size_t longest_whole_line)
    : source_(source),
      before_fill_(std::move(before_fill)),
      mark_words_(ChosenScan(scan)),
      longest_whole_line_(std::max(longest_whole_line, kShortestLongestWholeLine)),
      buffer_(buffer_size),
      // One bit past the buffer's last byte, for the mark at the end.
      marks_(buffer_.size() / kWordBytes + 1) {}

std::string_view LineReader::ReadMore() {
  while (line_goes_on_) {
    if (!SkipToNextCharacter()) {
      line_goes_on_ = false;
      break;
    }
    // The last character of the previous part is passed on so that a line feed ending one part
    // still makes a carriage return starting the next an ordinary character.
    const Segment segment = NextSegment(last_character_);
    line_goes_on_ = !segment.ends_line;
    if (segment.characters.empty() && line_goes_on_) continue;
    if (!segment.characters.empty()) last_character_ = segment.characters.back();
    NoteLineFeeds(segment.characters);
    return segment.characters;
  }
  return {};
}

bool LineReader::SkipToNextLine() {
  // Parts the caller left unread are dropped here; otherwise the rest of a long line would pass
  // for a new line.
  if (line_goes_on_) SkipRestOfLine();
  return SkipToNextCharacter();
}

void LineReader::SkipRestOfLine() {
  while (line_goes_on_)
    ReadMore();
}

// Steps over NUL bytes and the line feed of the last line's end, refilling the
// buffer as needed. False at the end of the stream.
bool LineReader::SkipToNextCharacter() {
  for (;;) {
    if (begin_ == end_ && !Fill()) return false;
    const char c = buffer_[begin_];
    if (c == kNul) {
      ++begin_;
    } else if (c == kEndOfFileMark) {
      // Pulling end_ back and setting source_ended_ makes the end lasting: later calls find the
      // buffer empty, and Fill refuses to read.
      end_ = begin_;
      source_ended_ = true;
      return false;
    } else if (after_line_end_) {
      // Cleared at the first byte that is not NUL, so one line feed at most is taken: after CR NUL
      // LF LF, the second LF begins the next line.
      after_line_end_ = false;
      if (c == kLineFeed) {
        saw_cr_lf_ = true;
        ++begin_;
      }
    } else {
      return true;
    }
  }
}

bool LineReader::Fill() {
  if (source_ended_) return false;
  if (before_fill_) before_fill_();
  as_read_ = {};
  const std::size_t count = source_.Read(buffer_.data(), buffer_.size());
  // Adds the previous fill's count before it is replaced: after fills of 100 and 60 bytes, the
  // third buffer starts at offset 160.
  buffer_offset_ += filled_;
  filled_ = count;
  begin_ = 0;
  end_ = count;
  if (count == 0) {
    source_ended_ = true;
    return false;
  }
  MarkBuffer(count);
  return true;
}

// One scan of the whole buffer finds every byte the line rules look at; the
// lines are then walked from mark to mark.
void LineReader::MarkBuffer(std::size_t size) {
  const std::size_t whole_words = size / kWordBytes;
  const std::size_t tail = size % kWordBytes;
  // The tail's line feeds, and one at the start of the buffer, are looked at
  // line by line.
  lone_line_feeds_ =
      mark_words_(buffer_.data(), whole_words, marks_.data()) ||
      std::memchr(buffer_.data() + whole_words * kWordBytes, kLineFeed, tail) != nullptr;
  marks_[whole_words] =
      MarkOneByOne(buffer_.data() + whole_words * kWordBytes, tail) | std::uint64_t{1} << tail;
}

LineReader::Segment LineReader::NextSegment(char previous) {
  const std::size_t segment_begin = begin_;
  for (std::size_t at = begin_;;) {
    const std::size_t mark = NextMark(at);
    const std::string_view characters(buffer_.data() + segment_begin, mark - segment_begin);
    // The end is tested first, since buffer_[end_] may lie outside the buffer or be left from an
    // earlier fill.
    if (mark == end_ || buffer_[mark] != kCarriageReturn) {
      begin_ = mark;
      return {characters, false};
    }
    const char before = mark > segment_begin ? buffer_[mark - 1] : previous;
    if (before != kLineFeed) {
      EndLineAt(mark);
      return {characters, true};
    }
    // The carriage return follows a line feed and stays in the line, so LF CR b CR yields one
    // segment, LF CR b.
    at = mark + 1;
  }
}

// A line broken by NUL bytes or the buffer's end is put together in line_,
// up to the longest whole line; a longer one goes on in parts.
std::string_view LineReader::AssembleLine() {
  line_.clear();
  char previous = kNul;
  for (;;) {
    const Segment segment = NextSegment(previous);
    line_.append(segment.characters);
    if (!line_.empty()) previous = line_.back();
    // A finished line must not skip ahead, as that could refill the buffer early. An unfinished
    // one skips before the length test, so a line ending with the stream is not reported as going
    // on.
    if (segment.ends_line || !SkipToNextCharacter()) break;
    // Tested after a whole segment is added, so the first part can exceed the limit: with a limit
    // of 80 and segments of 64, it has 128 characters.
    if (line_.size() >= longest_whole_line_) {
      line_goes_on_ = true;
      last_character_ = previous;
      break;
    }
  }
  NoteLineFeeds(line_);
  return line_;
}

// Only until the first line feed: after it, the answer is known.
void LineReader::NoteLineFeeds(std::string_view characters) {
  if (saw_line_feed_) return;
  saw_line_feed_ = std::memchr(characters.data(), kLineFeed, characters.size()) != nullptr;
}

}  // namespace dabrin
