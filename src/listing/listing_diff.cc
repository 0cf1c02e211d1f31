#include "listing/listing_diff.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "listing/line_output.h"
#include "listing/pass_buffer.h"

namespace dabrin {

namespace {

constexpr std::size_t kContextLines = 3;
constexpr std::size_t kOriginalBufferSize = 1024 * 1024;
constexpr std::size_t kOutputBufferSize = 1024 * 1024;
constexpr std::size_t kHunkLimit = 1024 * 1024;
constexpr std::uint64_t kTheEnd = std::numeric_limits<std::uint64_t>::max();
// A stretch is held whole up to this many longest entries: more than the
// lines of any entry the pass re-writes, which re-wrapping can make longer.
constexpr std::size_t kStretchPerEntry = 4;
constexpr char kLineFeed = '\n';

// The listing read once more from its first byte, for the diff's lines.
class OriginalListing {
 public:
  explicit OriginalListing(ByteSource& source) : source_(source), buffer_(kOriginalBufferSize) {}

  // The next bytes from where the last call ended, up to the offset (or to
  // the end, byte 26 and what follows it included, for kTheEnd); empty once
  // there. At most a buffer at a time.
  std::string_view Next(std::uint64_t offset) {
    if (position_ >= offset) return {};
    if (begin_ == end_ && !Fill()) {
      if (offset == kTheEnd) return {};
      throw std::runtime_error("The listing changed while it was read");
    }
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(end_ - begin_, offset - position_));
    const std::string_view bytes(buffer_.data() + begin_, count);
    begin_ += count;
    position_ += count;
    return bytes;
  }

  // Gives back the last bytes Next returned, for the next call.
  void PutBack(std::size_t count) {
    begin_ -= count;
    position_ -= count;
  }

  std::uint64_t position() const { return position_; }

 private:
  bool Fill() {
    begin_ = 0;
    end_ = source_.Read(buffer_.data(), buffer_.size());
    return end_ > 0;
  }

  ByteSource& source_;
  PassBuffer buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t position_ = 0;  // bytes of the listing taken so far
};

bool NeedsQuotes(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 127 || c == '"' || c == '\\';
  });
}

// The name as GNU diff writes it in a header line, which patch reads back.
std::string HeaderName(std::string_view name) {
  if (!NeedsQuotes(name)) return std::string(name);
  std::string quoted = "\"";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (byte < 32 || byte == 127) {
      quoted += '\\';
      quoted += static_cast<char>('0' + (byte >> 6));
      quoted += static_cast<char>('0' + ((byte >> 3) & 7));
      quoted += static_cast<char>('0' + (byte & 7));
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

// A range of a hunk header: "start,count", just "start" for one line, and
// for no lines the number of the line before.
std::string HunkRange(std::uint64_t start, std::uint64_t count) {
  if (count == 1) return std::to_string(start);
  return std::to_string(count == 0 ? start - 1 : start) + ',' + std::to_string(count);
}

constexpr std::string_view kNoLineFeed = "\n\\ No newline at end of file\n";

// Turns a sequence of unchanged, removed and added lines into the hunks of
// a unified diff with three lines of context, joining changes fewer than
// seven unchanged lines apart into one hunk, as GNU diff does. A line ends
// after its line feed; one without (the last of a side) is marked for patch.
//
// A hunk is held until it ends, for the line counts in its header. One that
// grows beyond kHunkLimit (a listing where nearly every entry changes) is
// written in parts without context instead: patch takes a hunk with less
// context on one side than on the other to belong at the start or the end
// of the file, so every part of it goes without. A line too long to hold is
// written as it comes, in a hunk of its own without context, and so is a
// hunk that begins fewer than three lines after it.
class UnifiedDiff {
 public:
  UnifiedDiff(ByteSink& out, std::string_view name)
      : out_(out, kOutputBufferSize),
        header_("--- " + HeaderName(name) + "\n+++ " + HeaderName(name) + "\n") {}

  void Same(std::string_view line) {
    ++old_line_;
    ++new_line_;
    context_.emplace_back(line);
    if (!in_hunk_) {
      if (context_.size() > kContextLines) context_.pop_front();
      // Three lines since a streamed line are the next hunk's full context.
      if (context_.size() == kContextLines) next_without_context_ = false;
    } else if (context_.size() > 2 * kContextLines) {
      TakeContext(in_parts_ ? 0 : kContextLines);
      EndHunk();
      while (context_.size() > kContextLines)
        context_.pop_front();
    }
  }

  void Removed(std::string_view line) {
    StartChange();
    AppendLine('-', line);
    ++old_line_;
    ++old_count_;
  }

  void Added(std::string_view line) {
    StartChange();
    AppendLine('+', line);
    ++new_line_;
    ++new_count_;
  }

  // A removed ('-') or added ('+') line too long to hold: its first bytes
  // now, the rest with StreamMore, then EndStreamedLine.
  void BeginStreamedLine(char mark, std::string_view first) {
    if (in_hunk_) WritePart();
    context_.clear();
    const bool removed = mark == '-';
    WriteHunkHeader(old_line_ + 1, removed ? 1 : 0, new_line_ + 1, removed ? 0 : 1);
    streamed_mark_ = mark;
    out_.Write(std::string_view(&streamed_mark_, 1));
    out_.Write(first);
  }

  void StreamMore(std::string_view bytes) { out_.Write(bytes); }

  void EndStreamedLine(bool ended_by_line_feed) {
    if (!ended_by_line_feed) out_.Write(kNoLineFeed);
    ++(streamed_mark_ == '-' ? old_line_ : new_line_);
    next_without_context_ = true;
  }

  void Finish() {
    if (in_hunk_) {
      TakeContext(in_parts_ ? 0 : std::min(kContextLines, context_.size()));
      EndHunk();
    }
    out_.Flush();
  }

 private:
  void StartChange() {
    if (in_hunk_ && hunk_.size() >= kHunkLimit) {
      WritePart();
      context_.clear();
      StartHunk();
    }
    const bool starts_hunk = !in_hunk_;
    if (starts_hunk) {
      if (next_without_context_) context_.clear();
      StartHunk();
      in_parts_ = next_without_context_;
      next_without_context_ = false;
    }
    TakeContext(context_.size());
    if (starts_hunk) {
      leading_lines_ = old_count_;
      leading_bytes_ = hunk_.size();
    }
  }

  void StartHunk() {
    in_hunk_ = true;
    old_start_ = old_line_ - context_.size() + 1;
    new_start_ = new_line_ - context_.size() + 1;
    old_count_ = 0;
    new_count_ = 0;
    leading_lines_ = 0;
    leading_bytes_ = 0;
  }

  // Ends the part of an overlong hunk written so far, without its leading
  // context; the hunk goes on in a part of its own.
  void WritePart() {
    hunk_.erase(0, leading_bytes_);
    old_start_ += leading_lines_;
    new_start_ += leading_lines_;
    old_count_ -= leading_lines_;
    new_count_ -= leading_lines_;
    EndHunk();
    in_parts_ = true;
  }

  void TakeContext(std::size_t count) {
    for (; count > 0; --count) {
      AppendLine(' ', context_.front());
      context_.pop_front();
      ++old_count_;
      ++new_count_;
    }
  }

  void EndHunk() {
    WriteHunkHeader(old_start_, old_count_, new_start_, new_count_);
    out_.Write(hunk_);
    hunk_.clear();
    in_hunk_ = false;
    in_parts_ = false;
  }

  void WriteHunkHeader(std::uint64_t old_start, std::uint64_t old_count, std::uint64_t new_start,
                       std::uint64_t new_count) {
    if (!header_written_) out_.Write(header_);
    header_written_ = true;
    out_.Write("@@ -" + HunkRange(old_start, old_count) + " +" + HunkRange(new_start, new_count) +
               " @@\n");
  }

  void AppendLine(char mark, std::string_view line) {
    hunk_ += mark;
    hunk_ += line;
    if (line.empty() || line.back() != kLineFeed) hunk_ += kNoLineFeed;
  }

  LineOutput out_;
  const std::string header_;
  bool header_written_ = false;
  // Unchanged lines not yet in a hunk: before one, the last three; in one,
  // those since its last change.
  std::deque<std::string> context_;
  std::string hunk_;
  bool in_hunk_ = false;
  bool in_parts_ = false;              // the hunk is written in parts without context
  bool next_without_context_ = false;  // a streamed line came fewer than three lines before
  char streamed_mark_ = '-';
  std::uint64_t old_line_ = 0;  // lines of each side passed so far
  std::uint64_t new_line_ = 0;
  std::uint64_t old_start_ = 0;
  std::uint64_t new_start_ = 0;
  std::uint64_t old_count_ = 0;
  std::uint64_t new_count_ = 0;
  std::size_t leading_lines_ = 0;  // the hunk's leading context
  std::size_t leading_bytes_ = 0;
};

// Lines as patch sees them: each ends after a line feed, the last perhaps not.
void SplitLines(std::string_view bytes, std::vector<std::string_view>& lines) {
  lines.clear();
  while (!bytes.empty()) {
    const std::size_t line_feed = bytes.find(kLineFeed);
    const std::size_t length = line_feed == std::string_view::npos ? bytes.size() : line_feed + 1;
    lines.push_back(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
}

// The bytes of one side of a stretch not yet in the diff, taken from the
// front a line at a time.
class HeldBytes {
 public:
  void Append(std::string_view bytes) { bytes_.append(bytes); }
  std::string_view Rest() const { return std::string_view(bytes_).substr(taken_); }
  std::size_t size() const { return bytes_.size() - taken_; }
  bool EndsLine() const { return size() == 0 || bytes_.back() == kLineFeed; }

  // The first whole line held, its line feed included; empty if there is none.
  std::string_view FirstLine() const {
    const std::size_t line_feed = bytes_.find(kLineFeed, taken_);
    if (line_feed == std::string::npos) return {};
    return std::string_view(bytes_).substr(taken_, line_feed + 1 - taken_);
  }

  // The bytes taken are let go of when nothing is left, or once they come
  // to a megabyte, so that taking line by line costs no more than holding.
  void Take(std::size_t count) {
    taken_ += count;
    if (taken_ == bytes_.size() || taken_ >= kLetGoAfter) {
      bytes_.erase(0, taken_);
      taken_ = 0;
    }
  }

  void Clear() { Take(size()); }

 private:
  static constexpr std::size_t kLetGoAfter = 1024 * 1024;

  std::string bytes_;
  std::size_t taken_ = 0;
};

// The work file of the pass and its observer. The pass's pieces are grouped
// into stretches that end right after a line feed of the listing, so that
// each stretch is whole lines for patch on both sides; a stretch's old and
// new lines are then compared, and lines they share at either end are kept
// as unchanged.
//
// A stretch longer than longest_stretch on either side (a line of megabytes,
// an entry of many lines copied unchanged, lines ended by bare carriage
// returns) is not held: its lines are compared one by one from the start, as
// they come, and from the first that differs on they are written as removed
// and added. A line too long to hold is then written as it comes, the
// listing's read on to its end.
class ListingDiff : public ByteSink, public PassObserver {
 public:
  ListingDiff(ByteSource& original, std::string_view name, ByteSink& out,
              std::size_t longest_stretch)
      : original_(original), diff_(out, name), longest_stretch_(longest_stretch) {}

  void Write(const char* data, std::size_t size) override {
    std::string_view bytes(data, size);
    if (streaming_added_) bytes = StreamAddedLine(bytes);
    new_.Append(bytes);
    if (long_stretch_ || new_.size() > longest_stretch_) DiffLongStretch();
  }

  void PieceBegins(std::uint64_t listing_offset) override {
    TakeOriginalUpTo(listing_offset);
    if (!long_stretch_) {
      if (!old_.EndsLine()) return;
      CompareStretch();
    } else if (original_.position() == listing_offset && old_.EndsLine() && !streaming_added_) {
      EndLongStretch();
    }
  }

  void Finish() {
    TakeOriginalUpTo(kTheEnd);
    if (streaming_added_) {
      diff_.EndStreamedLine(false);
      streaming_added_ = false;
    }
    if (long_stretch_) {
      EndLongStretch();
    } else {
      CompareStretch();
    }
    diff_.Finish();
  }

 private:
  void TakeOriginalUpTo(std::uint64_t offset) {
    for (std::string_view bytes = original_.Next(offset); !bytes.empty();
         bytes = original_.Next(offset)) {
      old_.Append(bytes);
      if (long_stretch_ || old_.size() > longest_stretch_) DiffLongStretch();
    }
  }

  void CompareStretch() {
    SplitLines(old_.Rest(), old_lines_);
    SplitLines(new_.Rest(), new_lines_);
    const std::size_t old_size = old_lines_.size();
    const std::size_t new_size = new_lines_.size();
    std::size_t head = 0;
    while (head < old_size && head < new_size && old_lines_[head] == new_lines_[head])
      ++head;
    std::size_t tail = 0;
    while (head + tail < old_size && head + tail < new_size &&
           old_lines_[old_size - 1 - tail] == new_lines_[new_size - 1 - tail]) {
      ++tail;
    }
    for (std::size_t i = 0; i < head; ++i)
      diff_.Same(old_lines_[i]);
    for (std::size_t i = head; i < old_size - tail; ++i)
      diff_.Removed(old_lines_[i]);
    for (std::size_t i = head; i < new_size - tail; ++i)
      diff_.Added(new_lines_[i]);
    for (std::size_t i = old_size - tail; i < old_size; ++i)
      diff_.Same(old_lines_[i]);
    old_.Clear();
    new_.Clear();
  }

  void DiffLongStretch() {
    long_stretch_ = true;
    if (matching_) MatchLines();
    if (matching_) return;
    WriteRemovedLines();
    WriteAddedLines();
  }

  // Lines alike on both sides are unchanged, up to the first that differs
  // or a side too long to hold without a whole line. The old side is read
  // on as far as the new side has lines, past the pass if need be.
  void MatchLines() {
    for (;;) {
      const std::string_view new_line = new_.FirstLine();
      if (new_line.empty()) break;
      const std::string_view old_line = old_.FirstLine();
      if (old_line.empty()) {
        if (old_.size() > longest_stretch_ || !TakeOriginalAhead()) break;
        continue;
      }
      if (old_line != new_line) {
        matching_ = false;
        return;
      }
      diff_.Same(old_line);
      old_.Take(old_line.size());
      new_.Take(new_line.size());
    }
    if (old_.size() > longest_stretch_ || new_.size() > longest_stretch_) matching_ = false;
  }

  bool TakeOriginalAhead() {
    const std::string_view bytes = original_.Next(kTheEnd);
    old_.Append(bytes);
    return !bytes.empty();
  }

  void WriteRemovedLines() {
    for (;;) {
      for (std::string_view line = old_.FirstLine(); !line.empty(); line = old_.FirstLine()) {
        diff_.Removed(line);
        old_.Take(line.size());
      }
      if (old_.size() <= longest_stretch_) return;
      StreamRemovedLine();
    }
  }

  // The old side is read on to the line's end, past the pass if need be; a
  // stretch ends only where the pass catches up.
  void StreamRemovedLine() {
    diff_.BeginStreamedLine('-', old_.Rest());
    old_.Clear();
    for (std::string_view bytes = original_.Next(kTheEnd); !bytes.empty();
         bytes = original_.Next(kTheEnd)) {
      const std::size_t line_feed = bytes.find(kLineFeed);
      if (line_feed != std::string_view::npos) {
        diff_.StreamMore(bytes.substr(0, line_feed + 1));
        diff_.EndStreamedLine(true);
        original_.PutBack(bytes.size() - line_feed - 1);
        return;
      }
      diff_.StreamMore(bytes);
    }
    diff_.EndStreamedLine(false);
  }

  void WriteAddedLines() {
    for (std::string_view line = new_.FirstLine(); !line.empty(); line = new_.FirstLine()) {
      diff_.Added(line);
      new_.Take(line.size());
    }
    if (new_.size() <= longest_stretch_) return;
    diff_.BeginStreamedLine('+', new_.Rest());
    new_.Clear();
    streaming_added_ = true;
  }

  // The bytes after the streamed added line's end, if it ends in them.
  std::string_view StreamAddedLine(std::string_view bytes) {
    const std::size_t line_feed = bytes.find(kLineFeed);
    if (line_feed == std::string_view::npos) {
      diff_.StreamMore(bytes);
      return {};
    }
    diff_.StreamMore(bytes.substr(0, line_feed + 1));
    diff_.EndStreamedLine(true);
    streaming_added_ = false;
    return bytes.substr(line_feed + 1);
  }

  // Both sides are at the end of a stretch: what is left of them differs.
  void EndLongStretch() {
    if (matching_) MatchLines();
    matching_ = false;
    WriteRemovedLines();
    WriteAddedLines();
    if (old_.size() > 0) diff_.Removed(old_.Rest());
    if (new_.size() > 0) diff_.Added(new_.Rest());
    old_.Clear();
    new_.Clear();
    long_stretch_ = false;
    matching_ = true;
  }

  OriginalListing original_;
  UnifiedDiff diff_;
  const std::size_t longest_stretch_;
  HeldBytes old_;  // the stretch as it stands in the listing
  HeldBytes new_;  // the stretch as the pass writes it
  std::vector<std::string_view> old_lines_;
  std::vector<std::string_view> new_lines_;
  bool long_stretch_ = false;
  bool matching_ = true;  // no line of the long stretch has differed yet
  bool streaming_added_ = false;
};

}  // namespace

PassCounters DiffListingPass(ByteSource& listing, ByteSource& original_again,
                             std::string_view listing_name, DayNumber cutoff_day,
                             CounterDisplay& display, ByteSink& diff_out, PassBuffers buffers,
                             DateChangeObserver* date_changes) {
  ListingDiff diff(original_again, listing_name, diff_out,
                   kStretchPerEntry * buffers.longest_entry);
  const PassCounters counters =
      RunListingPass(listing, diff, cutoff_day, display, buffers, &diff, date_changes);
  diff.Finish();
  return counters;
}

}  // namespace dabrin
