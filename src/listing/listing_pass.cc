#include "listing/listing_pass.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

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

class ListingPass : private LeftNotes {
 public:
  ListingPass(ByteSource& listing, ByteSink& work_file, DayNumber cutoff_day,
              CounterDisplay& display, PassBuffers buffers, PassObserver* observer,
              DateChangeObserver* date_changes)
      : reader_(
            listing, buffers.input,
            [this] {
              output_.EndRun();
              KeepHeldSpan();
              ShowChangedCounters();
            },
            buffers.scan),
        output_(work_file, buffers.output),
        cutoff_day_(cutoff_day),
        longest_entry_(buffers.longest_entry),
        rewrap_(buffers.rewrap),
        display_(display),
        observer_(observer),
        date_changes_(date_changes) {}

  // However the pass ends, the display is left with the counters as they
  // stand, so that a failure shows how far it came.
  PassCounters Run() {
    try {
      bool has_line = ReadNextLine();
      while (has_line) {
        if (observer_ != nullptr) TellPieceBegins();
        has_line = HandleCurrentLine();
      }
      output_.Flush();
    } catch (...) {
      ShowChangedCounters();
      throw;
    }
    ShowChangedCounters();
    counters_.line_feeds_only = reader_.LineFeedsOnly();
    display_.PassEnded();
    return counters_;
  }

 private:
  bool ReadNextLine() {
    NoteLineFeed();
    if (reader_.ReadWholeLine(current_line_)) {
      Raise(Counter::LinesRead, counters_.lines_read);
      return true;
    }
    if (!reader_.HasFurtherLine()) return false;
    current_line_ = reader_.ReadLine();
    Raise(Counter::LinesRead, counters_.lines_read);
    NoteLineFeed();
    return true;
  }

  // Asked after a line is read and again once its parts are: a line feed in
  // a later part of a long line is found only then.
  void NoteLineFeed() {
    if (counters_.first_line_feed_line == 0 && reader_.SawLineFeed())
      counters_.first_line_feed_line = counters_.lines_read;
  }

  // True when the line that follows is waiting in current_line_.
  bool HandleCurrentLine() {
    if (IsEntryLine(current_line_)) {
      Raise(Counter::ZipEntries, counters_.zip_entries);
      if (IsExamined(current_line_)) return ExamineEntry();
    }
    CopyCurrentLine();
    // The dry run's observer is told of every line, one by one.
    if (observer_ != nullptr) return ReadNextLine();
    return CopyWholeLines();
  }

  // An entry dated on or before the cutoff day. An entry marked not on line
  // is no candidate for a new date: re-dating it would overwrite the mark
  // and offer a file the board cannot give. A mark reads as no date, so only
  // an old entry needs the look for one.
  bool IsExamined(std::string_view entry_line) const {
    const std::string_view date_column = Columns(entry_line, kDateFirstColumn, kDateWidth);
    return DateToDay(date_column) <= cutoff_day_ && !HoldsUnavailableMark(date_column);
  }

  // The lines that follow, for as long as each lies whole in the buffer and
  // is copied unchanged, are taken in one sweep and written as one run. As
  // HandleCurrentLine, true when the line that follows is waiting.
  bool CopyWholeLines() {
    const char* run = nullptr;
    std::size_t run_size = 0;
    std::string_view line;
    while (reader_.ReadWholeLine(line)) {
      Raise(Counter::LinesRead, counters_.lines_read);
      if (IsEntryLine(line)) {
        Raise(Counter::ZipEntries, counters_.zip_entries);
        if (IsExamined(line)) {
          if (run_size > 0) output_.WriteAsRead({run, run_size});
          current_line_ = line;
          return ExamineEntry();
        }
      }
      if (run_size == 0) run = reader_.LineAsRead().data();
      run_size += reader_.LineAsRead().size();
    }
    if (run_size > 0) output_.WriteAsRead({run, run_size});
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
    line_starts_.assign(1, 0);
    text_starts_.assign(1, 0);
    held_span_ = {};
    entry_copied_ = false;
    TakeEntryLine(current_line_);
    const std::size_t entry_line_length = entry_text_.size();
    text_ends_.assign(1, entry_line_length);
    const bool has_line = CollectContinuationLines();
    if (entry_copied_) {
      held_span_ = {};
      ++counters_.entries_too_long;
      return has_line;
    }
    bool redated = false;
    if (date_changes_ == nullptr) {
      redated = ApplyRevisionMarker(entry_text_, entry_line_length);
      if (redated) Raise(Counter::DateChanges, counters_.date_changes);
    } else {
      redated = ApplyAndTellRevisionMarker(entry_line_length);
    }
    WriteExamined(redated);
    held_span_ = {};
    return has_line;
  }

  // Joins the continuation lines that follow onto the entry text, noting
  // where each begins among the entry's lines and in the entry text. True
  // when it stopped at another line, which is then the current line.
  bool CollectContinuationLines() {
    while (ReadNextLine()) {
      if (!IsContinuationLine(current_line_)) return true;
      const std::size_t text_start = entry_text_.size();
      const std::size_t line_start = HeldSize();
      TakeEntryLine(Columns(current_line_, kDescriptionColumn));
      if (entry_copied_) continue;
      line_starts_.push_back(line_start);
      text_starts_.push_back(text_start + KeepDescriptionOutOfColumns(text_start));
      text_ends_.push_back(entry_text_.size());
    }
    return false;
  }

  void WriteExamined(bool redated) {
    if (rewrap_ == Rewrap::All) {
      WriteEntry(entry_text_, output_);
    } else if (redated) {
      WriteRedatedLines();
    } else {
      // An entry left as it stands joins the run of lines copied before it.
      if (!entry_lines_.empty()) output_.Write(entry_lines_);
      if (!held_span_.empty()) output_.WriteAsRead(held_span_);
    }
  }

  // The re-dated entry's lines as they stand but for the new date column and
  // the cut: the line where the kept text ends ends there, without trailing
  // blanks, and the lines after it go with the note. A continuation line's
  // column 33 is its text's first character in the entry text; one kept to
  // its end keeps what it has beyond column 78 too.
  void WriteRedatedLines() {
    KeepHeldSpan();
    const std::size_t kept = entry_text_.size();
    std::size_t cut_line = 0;
    while (cut_line + 1 < text_starts_.size() && text_starts_[cut_line + 1] < kept)
      ++cut_line;
    if (cut_line == 0) {
      output_.WriteLine(entry_text_);
      return;
    }
    const std::string_view lines = entry_lines_;
    const std::size_t date_index = ColumnIndex(kDateFirstColumn);
    const std::size_t after_date = date_index + kDateWidth;
    output_.Write(lines.substr(0, date_index));
    output_.Write(std::string_view(entry_text_).substr(date_index, kDateWidth));
    output_.Write(lines.substr(after_date, line_starts_[cut_line] - after_date));
    const std::size_t line_end =
        cut_line + 1 < line_starts_.size() ? line_starts_[cut_line + 1] : lines.size();
    std::size_t cut_length = line_end - kLineEnd.size() - line_starts_[cut_line];
    if (kept < text_ends_[cut_line])
      cut_length = ColumnIndex(kDescriptionColumn) + kept - text_starts_[cut_line];
    const std::string_view cut =
        WithoutTrailingBlanks(lines.substr(line_starts_[cut_line], cut_length));
    if (cut.size() > kBarColumn) output_.WriteLine(cut);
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
  // Returns the number of blanks put in.
  std::size_t KeepDescriptionOutOfColumns(std::size_t text_start) {
    if (text_start >= kBarColumn || entry_text_.size() == text_start) return 0;
    std::size_t blanks = kDateLastColumn - text_start;
    if (entry_text_[text_start] != ' ') ++blanks;
    entry_text_.insert(text_start, blanks, ' ');
    return blanks;
  }

  // As ApplyRevisionMarker, and tells the date change observer of the
  // change with the entry as it stood, and of the notes left.
  bool ApplyAndTellRevisionMarker(std::size_t entry_line_length) {
    entry_before_ = entry_text_;
    if (!ApplyRevisionMarker(entry_text_, entry_line_length, this)) return false;
    Raise(Counter::DateChanges, counters_.date_changes);
    DateChange change;
    change.file_name = FileName();
    change.old_date = Columns(entry_before_, kDateFirstColumn, kDateWidth);
    change.new_date = Columns(entry_text_, kDateFirstColumn, kDateWidth);
    change.note = WithoutBlanksAround(std::string_view(entry_before_).substr(entry_text_.size()));
    // What the next run would apply stays from its marker on.
    next_run_text_ = entry_text_;
    const std::size_t line_length = std::min(entry_line_length, entry_text_.size());
    if (ApplyRevisionMarker(next_run_text_, line_length)) {
      change.earlier_note =
          WithoutBlanksAround(std::string_view(entry_text_).substr(next_run_text_.size()));
    }
    date_changes_->EntryRedated(change);
    return true;
  }

  std::string_view FileName() const {
    return WithoutBlanksAround(Columns(entry_before_, 1, kFileNameWidth));
  }

  void NoteLeft(std::string_view date) override { date_changes_->NoteLeft(FileName(), date); }

  void TellPieceBegins() {
    output_.Flush();
    observer_->PieceBegins(reader_.LineStart());
  }

  // The counters are shown once per buffer of the listing, not once per
  // line: a display that draws each change would cost more than the pass.
  void Raise(Counter counter, std::int64_t& value) {
    ++value;
    last_changed_ = counter;
  }

  // Shows the counters that changed since they were last shown, the one
  // that changed last after the others, so that the display is left as
  // showing every change would have left it.
  void ShowChangedCounters() {
    const std::array<std::int64_t, 3> values = {counters_.lines_read, counters_.zip_entries,
                                                counters_.date_changes};
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (static_cast<Counter>(i) != last_changed_) ShowIfChanged(static_cast<Counter>(i), values);
    }
    ShowIfChanged(last_changed_, values);
  }

  void ShowIfChanged(Counter counter, const std::array<std::int64_t, 3>& values) {
    const auto index = static_cast<std::size_t>(counter);
    if (values[index] == shown_[index]) return;
    shown_[index] = values[index];
    display_.ShowCounter(counter, values[index]);
  }

  LineReader reader_;
  LineOutput output_;
  DayNumber cutoff_day_;
  std::size_t longest_entry_;
  Rewrap rewrap_;
  CounterDisplay& display_;
  PassObserver* observer_;
  DateChangeObserver* date_changes_;
  PassCounters counters_;
  // Lines read, ZIP entries and date changes as the display last showed them.
  std::array<std::int64_t, 3> shown_ = {0, 0, 0};
  Counter last_changed_ = Counter::LinesRead;
  std::string_view current_line_;  // valid until the next read
  std::string entry_text_;
  // The examined entry's lines as they would be copied: those in
  // entry_lines_, then those in held_span_, in the reader's buffer.
  std::string entry_lines_;
  std::string_view held_span_;
  bool entry_copied_ = false;  // the entry grew too long to hold
  std::string entry_before_;   // the entry text before its note was applied
  std::string next_run_text_;  // the entry text as the next run would cut it
  // Where each of the examined entry's lines begins: among its lines as they
  // would be copied, and in the entry text (a continuation line's column 33).
  std::vector<std::size_t> line_starts_;
  std::vector<std::size_t> text_starts_;
  std::vector<std::size_t> text_ends_;
};

}  // namespace

PassCounters RunListingPass(ByteSource& listing, ByteSink& work_file, DayNumber cutoff_day,
                            CounterDisplay& display, PassBuffers buffers, PassObserver* observer,
                            DateChangeObserver* date_changes) {
  ListingPass pass(listing, work_file, cutoff_day, display, buffers, observer, date_changes);
  return pass.Run();
}

}  // namespace dabrin
