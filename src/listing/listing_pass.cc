#include "listing/listing_pass.h"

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

class ListingPass {
 public:
  ListingPass(ByteSource& listing, ByteSink& work_file, DayNumber cutoff_day,
              CounterDisplay& display, PassBuffers buffers, PassObserver* observer)
      : reader_(listing, buffers.input, [this] { output_.EndRun(); }),
        output_(work_file, buffers.output),
        cutoff_day_(cutoff_day),
        display_(display),
        observer_(observer) {}

  PassCounters Run() {
    bool has_line = ReadNextLine();
    while (has_line) {
      if (observer_ != nullptr) TellPieceBegins();
      has_line = HandleCurrentLine();
    }
    output_.Flush();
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
    // An unchanged line is written from where it lies, with its own end.
    const std::string_view as_read = reader_.LineAsRead();
    if (as_read.empty()) {
      output_.WriteLine(current_line_);
    } else {
      output_.WriteAsRead(as_read);
    }
    return ReadNextLine();
  }

  bool ExamineEntry() {
    entry_text_.assign(WithoutTrailingBlanks(current_line_));
    std::size_t entry_line_length = entry_text_.size();
    bool has_line = CollectContinuationLines();
    if (ApplyRevisionMarker(entry_text_, entry_line_length)) {
      Raise(Counter::DateChanges, counters_.date_changes);
    }
    WriteEntry(entry_text_, output_);
    return has_line;
  }

  // Joins the continuation lines that follow onto the entry text. True when
  // it stopped at another line, which is then the current line.
  bool CollectContinuationLines() {
    while (ReadNextLine()) {
      if (!IsContinuationLine(current_line_)) return true;
      AppendContinuationText(WithoutTrailingBlanks(Columns(current_line_, kDescriptionColumn)));
    }
    return false;
  }

  // The description joins the entry line after its date column, beyond a
  // blank in column 32. On a shorter entry line it would otherwise stand in
  // the name, size and date columns, and a "|" of it in column 32 would make
  // the next run take the rewritten entry line for a continuation line.
  void AppendContinuationText(std::string_view text) {
    if (entry_text_.size() < kBarColumn && !text.empty()) {
      entry_text_.resize(kDateLastColumn, ' ');
      if (text.front() != ' ') entry_text_.push_back(' ');
    }
    entry_text_.append(text);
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
  CounterDisplay& display_;
  PassObserver* observer_;
  PassCounters counters_;
  std::string_view current_line_;  // valid until the next read
  std::string entry_text_;
};

}  // namespace

PassCounters RunListingPass(ByteSource& listing, ByteSink& work_file, DayNumber cutoff_day,
                            CounterDisplay& display, PassBuffers buffers, PassObserver* observer) {
  ListingPass pass(listing, work_file, cutoff_day, display, buffers, observer);
  return pass.Run();
}

}  // namespace dabrin
