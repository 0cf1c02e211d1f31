// The listing pass in process, over listings held in memory: how fast the
// pass itself is, without the disk and the terminal.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "calendar/calendar.h"
#include "listing/listing_diff.h"
#include "listing/listing_pass.h"
#include "listing_generator.h"
#include "memory_source.h"
#include "run/dialogue/status_panel_counters.h"
#include "screen/console.h"
#include "screen/screen.h"
#include "screen/screens.h"

namespace dabrin {
namespace {

// The size asked of MakeListing for the kinds other than TinyLines. Byte rates are worked out from
// the finished string's size(), not from this figure.
constexpr std::size_t kListingBytes = 32'000'000;
// A count handed to MakeListingOfBlocks, not a size in bytes, so the TinyLines listing's size
// follows from what is generated.
constexpr std::size_t kTinyLines = 10'000'000;
constexpr std::uint64_t kSeed = 1;
// Old entries are dated in the 1990s and new ones in the 2060s.
const DayNumber kCutoffDay = DateToDay("12-31-2029");

// Counts the output and drops it, so the time holds no copy or write on the sink's side.
class NullSink : public ByteSink {
 public:
  void Write(const char* data, std::size_t size) override {
    // Makes the pointer count as used; the bytes behind it are not read.
    benchmark::DoNotOptimize(data);
    bytes_ += size;
  }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

class NullDisplay : public CounterDisplay {
 public:
  void ShowCounter(Counter, std::int64_t value) override { benchmark::DoNotOptimize(value); }
};

// What a verbose run does with each date change, short of printing it.
class NullDateChanges : public DateChangeObserver {
 public:
  void EntryRedated(const DateChange& change) override {
    benchmark::DoNotOptimize(change.file_name.data());
    benchmark::DoNotOptimize(change.note.size());
  }
};

// Stands in for the terminal console: a frame is due, as there, when the
// coarse clock has moved on by 33 ms since the last one; it draws nothing.
class FrameClockConsole : public Console {
 public:
  // The key calls answer at once with fixed values and the wait returns immediately, so no pause
  // enters the measured time.
  int AwaitKeystroke() override { return ' '; }
  int ReadKey() override { return '\r'; }
  bool KeyTest() override { return false; }
  void WaitOneSecond() override {}
  void Beep() override {}
  // Asking changes nothing; only Update() moves last_frame_ on.
  bool FrameDue() override { return Now() - last_frame_ >= kFrameMilliseconds; }
  void Update() override {
    // An update that comes early leaves the frame time alone. With the last frame at 1000, an
    // Update() at 1020 keeps 1000, and the next frame is due from 1033.
    if (FrameDue()) last_frame_ = Now();
  }

 private:
  static constexpr long kFrameMilliseconds = 33;
  static long Now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    // Whole milliseconds, the rest cut off: 2 s and 345,678,901 ns give 2345. The coarse clock
    // moves in kernel ticks, so a frame falls due at the first tick that reaches the limit.
    return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
  }
  long last_frame_ = 0;
};

// Builds a listing on first use and keeps it until the program ends, so repeated runs of a
// benchmark share one text. The reference stays valid when other kinds are added, since std::map
// does not move its elements.
const std::string& Listing(ListingKind kind) {
  static std::map<ListingKind, std::string> listings;
  auto found = listings.find(kind);
  if (found == listings.end()) {
    std::string listing = kind == ListingKind::TinyLines
                              ? MakeListingOfBlocks(kind, kSeed, kTinyLines)
                              : MakeListing(kind, kSeed, kListingBytes);
    found = listings.emplace(kind, std::move(listing)).first;
  }
  return found->second;
}

// Expects the counters and output size of a single pass, and scales up only those figures that are
// rates.
void ReportPass(benchmark::State& state, const std::string& listing, const PassCounters& last,
                std::size_t output_bytes) {
  const auto passes = static_cast<std::int64_t>(state.iterations());
  state.SetBytesProcessed(passes * static_cast<std::int64_t>(listing.size()));
  // kIsRate divides by the measured time: 10 passes over 1000 lines in 2 s show 5000 lines/s.
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(passes * last.lines_read),
                                                 benchmark::Counter::kIsRate);
  // Output size of one pass over its input size; in the dry run the output is the diff.
  state.counters["out/in"] =
      static_cast<double>(output_bytes) / static_cast<double>(listing.size());
  state.counters["date_changes"] = static_cast<double>(last.date_changes);
  state.counters["zip_entries"] = static_cast<double>(last.zip_entries);
  state.counters["lines"] = static_cast<double>(last.lines_read);
}

// Fetches the listing ahead of the timed loop, so generating it is not measured. The display and
// observer are the caller's and serve every iteration.
void RunPasses(benchmark::State& state, ListingKind kind, CounterDisplay& display,
               DateChangeObserver* date_changes = nullptr, Rewrap rewrap = Rewrap::All) {
  const std::string& listing = Listing(kind);
  PassCounters last;
  std::size_t output_bytes = 0;
  for (auto _ : state) {
    // Reading uses up the source's view, so each pass needs a new one; the listing itself is not
    // copied.
    MemorySource source(listing);
    NullSink sink;
    last = RunListingPass(source, sink, kCutoffDay, display, {.rewrap = rewrap}, nullptr,
                          date_changes);
    // Overwritten each time, not summed, to match the counters in last.
    output_bytes = sink.bytes();
  }
  ReportPass(state, listing, last, output_bytes);
}

void BM_PassNullDisplay(benchmark::State& state, ListingKind kind) {
  NullDisplay display;
  RunPasses(state, kind, display);
}

// The unattended run's layout: only the re-dated entries change.
void BM_PassDated(benchmark::State& state, ListingKind kind) {
  NullDisplay display;
  RunPasses(state, kind, display, nullptr, Rewrap::Dated);
}

// The same with every date change told, as a verbose run has them.
void BM_PassDateChanges(benchmark::State& state, ListingKind kind) {
  NullDisplay display;
  NullDateChanges date_changes;
  RunPasses(state, kind, display, &date_changes);
}

// The panel is shown once, before timing starts. The console outlives the single pass, so its 33
// ms spacing runs on across iterations.
void BM_PassStatusPanel(benchmark::State& state, ListingKind kind) {
  Screen screen;
  FrameClockConsole console;
  ShowStatusPanel(screen, "C:\\PCB\\DIR1", "12-31-2029");
  StatusPanelCounters display(screen, console);
  RunPasses(state, kind, display);
}

// The dry run: the pass, the listing read a second time and the diff.
void BM_DryRun(benchmark::State& state, ListingKind kind) {
  const std::string& listing = Listing(kind);
  NullDisplay display;
  PassCounters last;
  std::size_t diff_bytes = 0;
  for (auto _ : state) {
    // Two sources over the same text, each with its own read position, so that using up one leaves
    // the other whole.
    MemorySource source(listing);
    MemorySource original(listing);
    NullSink diff;
    last = DiffListingPass(source, original, "DIR1", kCutoffDay, display, diff);
    diff_bytes = diff.bytes();
  }
  ReportPass(state, listing, last, diff_bytes);
}

// The arguments after the case name are passed on to the function; the unit affects only how times
// are printed.
BENCHMARK_CAPTURE(BM_PassNullDisplay, copy_only, ListingKind::CopyOnly)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassNullDisplay, mix, ListingKind::Mix)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassNullDisplay, all_examined, ListingKind::AllExamined)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassNullDisplay, tiny_lines, ListingKind::TinyLines)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassDated, mix, ListingKind::Mix)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassDated, all_examined, ListingKind::AllExamined)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassDateChanges, mix, ListingKind::Mix)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassDateChanges, all_examined, ListingKind::AllExamined)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassStatusPanel, copy_only, ListingKind::CopyOnly)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassStatusPanel, mix, ListingKind::Mix)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassStatusPanel, all_examined, ListingKind::AllExamined)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DryRun, copy_only, ListingKind::CopyOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DryRun, mix, ListingKind::Mix)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DryRun, all_examined, ListingKind::AllExamined)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dabrin

BENCHMARK_MAIN();
