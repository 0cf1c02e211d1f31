#include "listing/listing_diff.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace dabrin {

namespace {

constexpr std::size_t kContextLines = 3;
constexpr std::size_t kOriginalBufferSize = 64 * 1024;
constexpr std::size_t kHunkLimit = 1024 * 1024;

// The listing read once more from its first byte, for the diff's lines.
class OriginalListing {
 public:
  explicit OriginalListing(ByteSource& source) : source_(source), buffer_(kOriginalBufferSize) {}

  // Appends the bytes from where the last call ended up to the offset.
  void AppendUpTo(std::uint64_t offset, std::string& bytes) {
    while (position_ < offset) {
      if (begin_ == end_ && !Fill()) {
        throw std::runtime_error("The listing changed while it was read");
      }
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(end_ - begin_, offset - position_));
      Take(count, bytes);
    }
  }

  // Appends everything up to the end, byte 26 and what follows it included.
  void AppendRest(std::string& bytes) {
    while (begin_ < end_ || Fill())
      Take(end_ - begin_, bytes);
  }

 private:
  bool Fill() {
    begin_ = 0;
    end_ = source_.Read(buffer_.data(), buffer_.size());
    return end_ > 0;
  }

  void Take(std::size_t count, std::string& bytes) {
    bytes.append(buffer_.data() + begin_, count);
    begin_ += count;
    position_ += count;
  }

  ByteSource& source_;
  std::vector<char> buffer_;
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

// Turns a sequence of unchanged, removed and added lines into the hunks of
// a unified diff with three lines of context, joining changes fewer than
// seven unchanged lines apart into one hunk, as GNU diff does. A line ends
// after its line feed; one without (the last of a side) is marked for patch.
//
// A hunk is held until it ends, for the line counts in its header. One that
// grows beyond kHunkLimit (a listing where nearly every entry changes) is
// written in parts without context instead: patch takes a hunk with less
// context on one side than on the other to belong at the start or the end
// of the file, so every part of it goes without.
class UnifiedDiff {
 public:
  UnifiedDiff(ByteSink& out, std::string_view name)
      : out_(out), header_("--- " + HeaderName(name) + "\n+++ " + HeaderName(name) + "\n") {}

  void Same(std::string_view line) {
    ++old_line_;
    ++new_line_;
    context_.emplace_back(line);
    if (!in_hunk_) {
      if (context_.size() > kContextLines) context_.pop_front();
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

  void Finish() {
    if (!in_hunk_) return;
    TakeContext(in_parts_ ? 0 : std::min(kContextLines, context_.size()));
    EndHunk();
  }

 private:
  void StartChange() {
    if (in_hunk_ && hunk_.size() >= kHunkLimit) {
      WritePart();
      context_.clear();
      StartHunk();
    }
    const bool starts_hunk = !in_hunk_;
    if (starts_hunk) StartHunk();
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
    std::string text = header_written_ ? std::string() : header_;
    header_written_ = true;
    text += "@@ -" + HunkRange(old_start_, old_count_) + " +" + HunkRange(new_start_, new_count_) +
            " @@\n";
    out_.Write(text.data(), text.size());
    out_.Write(hunk_.data(), hunk_.size());
    hunk_.clear();
    in_hunk_ = false;
    in_parts_ = false;
  }

  void AppendLine(char mark, std::string_view line) {
    hunk_ += mark;
    hunk_ += line;
    if (line.empty() || line.back() != '\n') hunk_ += "\n\\ No newline at end of file\n";
  }

  ByteSink& out_;
  const std::string header_;
  bool header_written_ = false;
  // Unchanged lines not yet in a hunk: before one, the last three; in one,
  // those since its last change.
  std::deque<std::string> context_;
  std::string hunk_;
  bool in_hunk_ = false;
  bool in_parts_ = false;       // the hunk is written in parts without context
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
    const std::size_t line_feed = bytes.find('\n');
    const std::size_t length = line_feed == std::string_view::npos ? bytes.size() : line_feed + 1;
    lines.push_back(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
}

// The work file of the pass and its observer. The pass's pieces are grouped
// into stretches that end right after a line feed of the listing, so that
// each stretch is whole lines for patch on both sides; a stretch's old and
// new lines are then compared, and lines they share at either end are kept
// as unchanged.
class ListingDiff : public ByteSink, public PassObserver {
 public:
  ListingDiff(ByteSource& original, std::string_view name, ByteSink& out)
      : original_(original), diff_(out, name) {}

  void Write(const char* data, std::size_t size) override { new_bytes_.append(data, size); }

  void PieceBegins(std::uint64_t listing_offset) override {
    original_.AppendUpTo(listing_offset, old_bytes_);
    if (!old_bytes_.empty() && old_bytes_.back() == '\n') CompareStretch();
  }

  void Finish() {
    original_.AppendRest(old_bytes_);
    CompareStretch();
    diff_.Finish();
  }

 private:
  void CompareStretch() {
    SplitLines(old_bytes_, old_lines_);
    SplitLines(new_bytes_, new_lines_);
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
    old_bytes_.clear();
    new_bytes_.clear();
  }

  OriginalListing original_;
  UnifiedDiff diff_;
  std::string old_bytes_;  // the stretch as it stands in the listing
  std::string new_bytes_;  // the stretch as the pass writes it
  std::vector<std::string_view> old_lines_;
  std::vector<std::string_view> new_lines_;
};

}  // namespace

PassCounters DiffListingPass(ByteSource& listing, ByteSource& original_again,
                             std::string_view listing_name, DayNumber cutoff_day,
                             CounterDisplay& display, ByteSink& diff_out, PassBuffers buffers) {
  ListingDiff diff(original_again, listing_name, diff_out);
  const PassCounters counters = RunListingPass(listing, diff, cutoff_day, display, buffers, &diff);
  diff.Finish();
  return counters;
}

}  // namespace dabrin
