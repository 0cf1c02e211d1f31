#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calendar/calendar.h"
#include "listing/byte_stream.h"
#include "listing/line_reader.h"

namespace dabrin {

enum class Counter { LinesRead, ZipEntries, DateChanges };

// Told of the counters while the pass runs: of those that changed, once per
// buffer of the listing read and once more at the end, so that the last
// values shown are the final ones. Of the counters shown together, the one
// that changed last comes last.
class CounterDisplay {
 public:
  virtual ~CounterDisplay() = default;
  virtual void ShowCounter(Counter counter, std::int64_t value) = 0;
  // The pass has ended: every counter holds its final value.
  virtual void PassEnded() {}
};

// Told where each piece of the new listing begins in the listing: a line
// copied unchanged, or an examined entry with its continuation lines. When it
// is told, everything the pass made of the pieces before has been handed to
// the work file. The dry run's diff uses it to line up the two listings.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  // listing_offset: the bytes of the listing before the piece's first line.
  virtual void PieceBegins(std::uint64_t listing_offset) = 0;
};

// One entry the pass re-dated from its revision note, as it stood and as
// it is written. The views are valid during the call only.
struct DateChange {
  std::string_view file_name;  // columns 1-12, without the blanks around the name
  std::string_view old_date;   // the date column (columns 24-31) as it stood
  std::string_view new_date;   // the date column written
  // What left the description with the note, exactly as it stood there
  // (the file count before "files - new:" included), without the blanks
  // around it.
  std::string_view note;
  // An earlier note that stays in the description and takes the date column
  // on the next run (two notes of the same kind: the later is applied), from
  // its marker on; empty when none is left.
  std::string_view earlier_note;
};

// Told of each entry counted among the date changes, as the pass makes it.
// Entries that are only re-wrapped are not told.
class DateChangeObserver {
 public:
  virtual ~DateChangeObserver() = default;
  virtual void EntryRedated(const DateChange& change) = 0;
  // An examined entry holds a note whose date is not complete ("7-16-94"),
  // left where it stands; `date` as the note writes it.
  virtual void NoteLeft(std::string_view file_name, std::string_view date) {
    static_cast<void>(file_name);
    static_cast<void>(date);
  }
};

struct PassCounters {
  std::int64_t lines_read = 0;
  std::int64_t zip_entries = 0;
  std::int64_t date_changes = 0;
  // Examined entries longer than the longest the pass holds, copied unchanged.
  std::int64_t entries_too_long = 0;
  // The listing holds line feeds but not one line ended by CR LF: it was
  // written with Unix line ends, and the pass read it as one line.
  bool line_feeds_only = false;
  // The first line that holds a line feed with no CR before it (an LF line
  // end among CR LF ones), counted from 1; 0 when there is none.
  std::int64_t first_line_feed_line = 0;
};

// An examined entry whose lines, each with its CR LF, come to more than
// this is copied unchanged instead of re-dated: far beyond any real
// description, it bounds the memory that one entry takes.
inline constexpr std::size_t kLongestEntry = 256 * 1024;

// How the pass lays out the examined entries it writes.
enum class Rewrap {
  // Each examined entry re-wrapped by the entry writer, as the dialogue
  // writes it.
  All,
  // Only a re-dated entry changes: its date column, and its note cut from the
  // line where the cut falls; every other byte as it stands. A listing passed
  // again with nothing new comes out as it was.
  Dated,
};

// How the pass reads and writes; tests choose small buffers and a short
// longest entry to try every split, and narrower scans than the widest.
struct PassBuffers {
  std::size_t input = 256 * 1024;
  std::size_t output = 256 * 1024;
  std::size_t longest_entry = kLongestEntry;
  LineScan scan = LineScan::Widest;
  Rewrap rewrap = Rewrap::All;
};

// Reads the whole listing and writes the new listing to the work file: lines
// pass unchanged, except ZIP entries dated on or before the cutoff day, which
// are re-dated from their revision note and laid out as buffers.rewrap says
// (or copied unchanged when longer than buffers.longest_entry). Everything written is
// handed to the work file before it returns. The observer, when there is one,
// is told of every piece; the date change observer of every date change; the
// display of the counters once per buffer and, however the pass ends, of
// the values they came to.
PassCounters RunListingPass(ByteSource& listing, ByteSink& work_file, DayNumber cutoff_day,
                            CounterDisplay& display, PassBuffers buffers = {},
                            PassObserver* observer = nullptr,
                            DateChangeObserver* date_changes = nullptr);

}  // namespace dabrin
