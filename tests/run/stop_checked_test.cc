/*
 * Tests the wrappers that run a stop check around a listing pass's input and output. One test
 * throws from the check during an endless read and expects the exception to leave the pass; the
 * other counts the checks and pieces of one large write.
 */
#include "run/update/stop_checked.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "listing/listing_pass.h"
#include "terminal/signal_stop.h"

namespace dabrin {
namespace {

// A listing without a single line end that never ends, as a sparse file of
// gigabytes reads.
class EndlessLine : public ByteSource {
 public:
  // Always fills the buffer and never reports an end, so only an exception can end the pass.
  std::size_t Read(char* buffer, std::size_t size) override {
    std::memset(buffer, 'x', size);
    return size;
  }
};

class CountingSink : public ByteSink {
 public:
  void Write(const char*, std::size_t size) override { pieces.push_back(size); }
  std::vector<std::size_t> pieces;
};

class NullDisplay : public CounterDisplay {
 public:
  void ShowCounter(Counter, std::int64_t) override {}
};

TEST(StopChecked, ASignalStopsThePassInsideALineOfAnyLength) {
  EndlessLine listing;
  CountingSink work_file;
  int checks = 0;
  const StopCheck stop_at_the_tenth_read = [&] {
    if (++checks == 10) throw SignalStop(SIGTERM);
  };
  StopCheckedSource source(listing, stop_at_the_tenth_read);
  NullDisplay display;
  EXPECT_THROW(RunListingPass(source, work_file, 0, display), SignalStop);
  EXPECT_EQ(10, checks);
}

TEST(StopChecked, WritesArePassedOnInPiecesWithACheckBeforeEach) {
  CountingSink work_file;
  int checks = 0;
  StopCheckedSink sink(work_file, [&] { ++checks; });
  // Two and a half pieces: were the limit 4, the line would hold 10 bytes and go out as 4, 4 and
  // 2, with three checks.
  const std::string line(5 * StopCheckedSink::kLargestWrite / 2, 'x');
  sink.Write(line.data(), line.size());
  const std::size_t piece = StopCheckedSink::kLargestWrite;
  EXPECT_EQ((std::vector<std::size_t>{piece, piece, piece / 2}), work_file.pieces);
  EXPECT_EQ(3, checks);
}

}  // namespace
}  // namespace dabrin
