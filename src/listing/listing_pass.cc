#include "listing/listing_pass.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "listing/entry_rules.h"
#include "listing/entry_writer.h"
#include "listing/line_output.h"
#include "listing/line_reader.h"
#include "listing/listing_layout.h"
#include "listing/listing_text.h"
#include "listing/revision_markers.h"

namespace dabrin {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string_view WithoutBlanksAround(std::string_view text) {
  const std::string_view trimmed = WithoutTrailingBlanks(text);
  return trimmed.substr(std::min(trimmed.size(), trimmed.find_first_not_of(' ')));
}

class ListingPass {
 public:
  ListingPass(ByteSource& listing, ByteSink& work_file, DayNumber cutoff_day,
              CounterDisplay& display, PassBuffers buffers, PassObserver* observer,
              DateChangeObserver* date_changes)
      : reader_(
            listing, buffers.input,
            [this] {
              output_.EndRun();
              KeepHeldSpan();
            },
            buffers.scan),
        output_(work_file, buffers.output),
        cutoff_day_(cutoff_day),
        longest_entry_(buffers.longest_entry),
        display_(display),
        observer_(observer),
        date_changes_(date_changes) {}

  PassCounters Run() {
    bool has_line = ReadNextLine();
    while (has_line) {
      if (observer_ != nullptr) TellPieceBegins();
      has_line = HandleCurrentLine();
    }
    output_.Flush();
    counters_.line_feeds_only = reader_.LineFeedsOnly();
    display_.PassEnded();
    return counters_;
  }

 private:
  bool ReadNextLine() {
    if (!reader_.HasFurtherLine()) return false;
    current_line_ = reader_.ReadLine();
    Raise(Counter::LinesRead, counters_.lines_read);
    return true;
  }

  // True when the line that follows is waiting in current_line_.
  bool HandleCurrentLine() {
    if (IsEntryLine(current_line_)) {
      Raise(Counter::ZipEntries, counters_.zip_entries);
      const std::string_view date_column = Columns(current_line_, kDateFirstColumn, kDateWidth);
      // An entry marked not on line is no candidate for a new date: re-dating
      // it would overwrite the mark and offer a file the board cannot give.
      if (!HoldsUnavailableMark(date_column) && DateToDay(date_column) <= cutoff_day_) {
        return ExamineEntry();
      }
    }
    CopyCurrentLine();
    return ReadNextLine();
  }

  // An unchanged line is written from where it lies, with its own end.
  void CopyCurrentLine() {
    const std::string_view as_read = reader_.LineAsRead();
    if (!as_read.empty()) {
      output_.WriteAsRead(as_read);
    } else if (!reader_.LineGoesOn()) {
      output_.WriteLine(current_line_);
    } else {
      output_.Write(current_line_);
      while (reader_.LineGoesOn())
        output_.Write(reader_.ReadMore());
      output_.Write(kLineEnd);
    }
  }

  bool ExamineEntry() {
    entry_text_.clear();
    entry_lines_.clear();
    held_span_ = {};
    entry_copied_ = false;
    TakeEntryLine(current_line_);
    const std::size_t entry_line_length = entry_text_.size();
    const bool has_line = CollectContinuationLines();
    held_span_ = {};
    if (entry_copied_) {
      ++counters_.entries_too_long;
      return has_line;
    }
    if (date_changes_ == nullptr) {
      if (ApplyRevisionMarker(entry_text_, entry_line_length)) {
        Raise(Counter::DateChanges, counters_.date_changes);
      }
    } else {
      ApplyAndTellRevisionMarker(entry_line_length);
    }
    WriteEntry(entry_text_, output_);
    return has_line;
  }

  // Joins the continuation lines that follow onto the entry text. True when
  // it stopped at another line, which is then the current line.
  bool CollectContinuationLines() {
    while (ReadNextLine()) {
      if (!IsContinuationLine(current_line_)) return true;
      const std::size_t text_start = entry_text_.size();
      TakeEntryLine(Columns(current_line_, kDescriptionColumn));
      if (!entry_copied_) KeepDescriptionOutOfColumns(text_start);
    }
    return false;
  }

  // Takes the current line into the entry: its text (the whole entry line,
  // or a continuation line's from column 33) goes to the entry text, without
  // its trailing blanks. The entry's lines are held as they would be copied,
  // for as long as they fit within the longest entry; from then on they are
  // copied. Lines that lie in the reader's buffer as they are copied are held
  // where they lie until the buffer is filled again.
  void TakeEntryLine(std::string_view text) {
    const std::size_t text_start = entry_text_.size();
    const std::string_view as_read = reader_.LineAsRead();
    if (!as_read.empty() && !entry_copied_ && HeldSize() + as_read.size() <= longest_entry_) {
      HoldAsRead(as_read);
      entry_text_.append(text);
    } else {
      TakeEntryParts(text);
      if (entry_copied_) return;
    }
    const std::string_view added = std::string_view(entry_text_).substr(text_start);
    entry_text_.resize(text_start + WithoutTrailingBlanks(added).size());
  }

  void TakeEntryParts(std::string_view text) {
    KeepHeldSpan();
    TakeEntryPart(current_line_, text);
    while (reader_.LineGoesOn()) {
      const std::string_view part = reader_.ReadMore();
      TakeEntryPart(part, part);
    }
    if (entry_copied_) {
      output_.Write(kLineEnd);
    } else {
      entry_lines_.append(kLineEnd);
    }
  }

  void TakeEntryPart(std::string_view part, std::string_view text) {
    if (!entry_copied_ && HeldSize() + part.size() + kLineEnd.size() > longest_entry_) {
      KeepHeldSpan();
      output_.Write(entry_lines_);
      entry_copied_ = true;
    }
    if (entry_copied_) {
      output_.Write(part);
      return;
    }
    entry_lines_.append(part);
    entry_text_.append(text);
  }

  void HoldAsRead(std::string_view line_and_end) {
    if (line_and_end.data() != held_span_.data() + held_span_.size()) {
      KeepHeldSpan();
      held_span_ = line_and_end;
      return;
    }
    held_span_ = std::string_view(held_span_.data(), held_span_.size() + line_and_end.size());
  }

  // Copies the lines held in the reader's buffer, whose bytes are about to change.
  void KeepHeldSpan() {
    if (held_span_.empty()) return;
    entry_lines_.append(held_span_);
    held_span_ = {};
  }

  std::size_t HeldSize() const { return entry_lines_.size() + held_span_.size(); }

  // The description joins the entry line after its date column, beyond a
  // blank in column 32. On a shorter entry line it would otherwise stand in
  // the name, size and date columns, and a "|" of it in column 32 would make
  // the next run take the rewritten entry line for a continuation line.
  void KeepDescriptionOutOfColumns(std::size_t text_start) {
    if (text_start >= kBarColumn || entry_text_.size() == text_start) return;
    std::size_t blanks = kDateLastColumn - text_start;
    if (entry_text_[text_start] != ' ') ++blanks;
    entry_text_.insert(text_start, blanks, ' ');
  }

  // As ApplyRevisionMarker, and tells the date change observer of the
  // change with the entry as it stood.
  void ApplyAndTellRevisionMarker(std::size_t entry_line_length) {
    entry_before_ = entry_text_;
    if (!ApplyRevisionMarker(entry_text_, entry_line_length)) return;
    Raise(Counter::DateChanges, counters_.date_changes);
    DateChange change;
    change.file_name = WithoutBlanksAround(Columns(entry_before_, 1, kFileNameWidth));
    change.old_date = Columns(entry_before_, kDateFirstColumn, kDateWidth);
    change.new_date = Columns(entry_text_, kDateFirstColumn, kDateWidth);
    change.note = WithoutBlanksAround(std::string_view(entry_before_).substr(entry_text_.size()));
    date_changes_->EntryRedated(change);
  }

  void TellPieceBegins() {
    output_.Flush();
    observer_->PieceBegins(reader_.LineStart());
  }

  void Raise(Counter counter, std::int64_t& value) {
    ++value;
    display_.ShowCounter(counter, value);
  }

  LineReader reader_;
  LineOutput output_;
  DayNumber cutoff_day_;
  std::size_t longest_entry_;
  CounterDisplay& display_;
  PassObserver* observer_;
  DateChangeObserver* date_changes_;
  PassCounters counters_;
  std::string_view current_line_;  // valid until the next read
  std::string entry_text_;
  // The examined entry's lines as they would be copied: those in
  // entry_lines_, then those in held_span_, in the reader's buffer.
  std::string entry_lines_;
  std::string_view held_span_;
  bool entry_copied_ = false;  // the entry grew too long to hold
  std::string entry_before_;   // the entry text before its note was applied
};

}  // namespace

PassCounters RunListingPass(ByteSource& listing, ByteSink& work_file, DayNumber cutoff_day,
                            CounterDisplay& display, PassBuffers buffers, PassObserver* observer,
                            DateChangeObserver* date_changes) {
  ListingPass pass(listing, work_file, cutoff_day, display, buffers, observer, date_changes);
  return pass.Run();
}

}  // namespace dabrin
