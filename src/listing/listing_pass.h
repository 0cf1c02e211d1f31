#pragma once

#include <cstddef>
#include <cstdint>

#include "calendar/calendar.h"
#include "listing/byte_stream.h"

namespace dabrin {

enum class Counter { LinesRead, ZipEntries, DateChanges };

// Told of every change of a counter while the pass runs. The pass calls it
// once per line, so an implementation must be cheap.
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

struct PassCounters {
  std::int64_t lines_read = 0;
  std::int64_t zip_entries = 0;
  std::int64_t date_changes = 0;
};

// Buffer sizes of the pass; tests choose small ones to try every split.
struct PassBuffers {
  std::size_t input = 256 * 1024;
  std::size_t output = 256 * 1024;
};

// Reads the whole listing and writes the new listing to the work file: lines
// pass unchanged, except ZIP entries dated on or before the cutoff day, which
// are re-dated from their revision note and re-wrapped. Everything written is
// handed to the work file before it returns. The observer, when there is one,
// is told of every piece.
PassCounters RunListingPass(ByteSource& listing, ByteSink& work_file, DayNumber cutoff_day,
                            CounterDisplay& display, PassBuffers buffers = {},
                            PassObserver* observer = nullptr);

}  // namespace dabrin
