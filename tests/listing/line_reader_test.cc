/*
 * Checks how a byte stream is split into lines by running small hand-written streams through the
 * reader and comparing the lines with lists written out beside them. One helper drives the reader
 * the way a caller must: ask whether a line follows, take its first part, then take further parts
 * while the line goes on. The tables of cases run under many buffer sizes, read sizes and scans,
 * because none of these may change the result. Separate tests pin the position of each line, the
 * recognition of line-feed-only streams, and how much is consumed at the end.
 */
#include "listing/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/string_streams.h"

namespace dabrin {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

// The same expected lines are held against each scan, so a scan may differ from the others in
// speed but not in what it returns.
constexpr LineScan kEveryScan[] = {LineScan::Widest, LineScan::SixteenBytes, LineScan::ByteByByte};

// How the lines are asked for: the pass takes the usual line by its
// shortcut first, and any other through ReadLine.
enum class Asked { ReadLineOnly, WholeLineFirst };

// Every line read, its parts joined.
Lines ReadAllLines(const std::string& bytes, std::size_t buffer_size, std::size_t read_size,
                   LineScan scan = LineScan::Widest,
                   std::size_t longest_whole_line = kLongestWholeLine,
                   Asked asked = Asked::ReadLineOnly) {
  StringSource source(bytes, read_size);
  LineReader reader(source, buffer_size, nullptr, scan, longest_whole_line);
  Lines lines;
  for (;;) {
    std::string_view whole;
    // When the shortcut declines, the same line is asked for again below, so declining must lose
    // none of its bytes.
    if (asked == Asked::WholeLineFirst && reader.ReadWholeLine(whole)) {
      EXPECT_EQ(std::string(whole) + "\r\n", reader.LineAsRead());
      // Stores a copy, so the list does not depend on how long the reader's view stays valid.
      lines.emplace_back(whole);
      continue;
    }
    // This has to come before ReadLine, which returns empty text both for an empty line and past
    // the end of the stream.
    if (!reader.HasFurtherLine()) break;
    std::string line(reader.ReadLine());
    // A long line comes in parts; stopping after the first would leave the rest of it unread.
    while (reader.LineGoesOn())
      line += reader.ReadMore();
    lines.push_back(line);
  }
  return lines;
}

struct LineCase {
  const char* what;
  // A std::string rather than a C string, since NUL bytes are part of the input. Literals that
  // hold one need the s suffix, or they would be cut off at the first NUL.
  std::string bytes;
  Lines lines;
};

const std::vector<LineCase>& LineCases() {
  // Some literals are split right after \x1a because a following B or C would be read as another
  // hex digit of the escape. The line feed cases depend on which LF it is: in "A\r\n\rB\r\n" the
  // LF belongs to the line end, so the next CR ends an empty line; in "A\r\n\n\rB\r\n" the second
  // LF is text, and the CR after it is text too.
  static const std::vector<LineCase> cases = {
      {"empty stream", "", {}},
      {"CR LF ends lines", "ABC\r\nDEF\r\n", {"ABC", "DEF"}},
      {"bare CR ends lines", "ABC\rDEF\r", {"ABC", "DEF"}},
      {"last line without CR", "ABC\r\nDEF", {"ABC", "DEF"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"CR CR LF", "A\r\r\n", {"A", ""}},
      {"CR after a line end's LF ends an empty line", "A\r\n\rB\r\n", {"A", "", "B"}},
      {"bare LF is ordinary", "ABC\nDEF\n", {"ABC\nDEF\n"}},
      {"CR right after an ordinary LF is ordinary", "ABC\n\rDEF\r\n", {"ABC\n\rDEF"}},
      {"LF then CR at the start of the stream", "\n\rA\r\n", {"\n\rA"}},
      {"LF after a line end begins the next line", "A\r\n\n\rB\r\n", {"A", "\n\rB"}},
      {"only the first LF after CR is taken", "A\r\n\nB\r\n", {"A", "\nB"}},
      {"NUL bytes are dropped", "A\0B\0\r\n\0C"s, {"AB", "C"}},
      {"NUL at the start of a line", "\0\0A\r\n"s, {"A"}},
      {"only NUL bytes make no line", "\0\0"s, {}},
      {"NUL after the last line end makes no line", "A\r\n\0"s, {"A"}},
      {"NUL between CR and LF", "A\r\0\nB\r\n"s, {"A", "B"}},
      {"NUL between LF and CR", "A\n\0\rB\r\n"s, {"A\n\rB"}},
      {"Ctrl-Z ends the stream",
       "A\r\nB\x1a"
       "C\r\nD\r\n",
       {"A", "B"}},
      {"Ctrl-Z right after a line end",
       "A\r\n\x1a"
       "B",
       {"A"}},
      {"Ctrl-Z first",
       "\x1a"
       "ABC\r\n",
       {}},
      {"Ctrl-Z after NUL",
       "A\r\n\0\x1a"
       "B"s,
       {"A"}},
      {"Ctrl-Z between CR and LF", "A\r\x1a\n", {"A"}},
      {"other control bytes are ordinary", "\t\x1b[1m\x7f\xff\r\n", {"\t\x1b[1m\x7f\xff"}},
  };
  return cases;
}

struct ReaderSizes {
  std::size_t buffer;
  std::size_t read;  // most bytes the source hands out per read
};

// Each test of this suite runs once for every pairing of sizes and scan given at the instantiation
// below.
class LineReaderSizes : public testing::TestWithParam<std::tuple<ReaderSizes, LineScan>> {
 protected:
  std::size_t buffer() const { return std::get<0>(GetParam()).buffer; }
  std::size_t read() const { return std::get<0>(GetParam()).read; }
  LineScan scan() const { return std::get<1>(GetParam()); }
};

TEST_P(LineReaderSizes, SplitsEveryStreamTheSameWay) {
  for (const LineCase& line_case : LineCases()) {
    SCOPED_TRACE(line_case.what);
    EXPECT_EQ(line_case.lines, ReadAllLines(line_case.bytes, buffer(), read(), scan()));
    // Again with the shortcut tried first: mixing both ways of reading in one stream must give the
    // same lines.
    EXPECT_EQ(line_case.lines, ReadAllLines(line_case.bytes, buffer(), read(), scan(),
                                            kLongestWholeLine, Asked::WholeLineFirst));
  }
}

TEST_P(LineReaderSizes, ReadsAVeryLongLineWhole) {
  std::string long_line(100'000, 'x');
  // A lone line feed in the middle must neither end the line nor get lost.
  long_line[50'000] = '\n';
  EXPECT_EQ(Lines({long_line, "end"}),
            ReadAllLines(long_line + "\r\nend\r\n", buffer(), read(), scan()));
}

// The line rules hold across the parts of a line longer than the longest
// whole line: a NUL between parts, a CR after a line feed that ended the
// part before, a line end or byte 26 right after a part.
TEST_P(LineReaderSizes, ReadsALongerLineInParts) {
  // Both lengths exceed the limit of 80 passed below, so even x or y alone is too long to be a
  // whole line.
  const std::string x(150, 'x');
  const std::string y(90, 'y');
  const struct {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {x + "\r\n" + y + "\r\n", {x, y}},
      {x + "\0"s + y + "\0\r\0\nend"s, {x + y, "end"}},
      {x + "\n\r" + y + "\r\n\r\n", {x + "\n\r" + y, ""}},
      {x + "\r" + y + "\r", {x, y}},
      {x + "\x1a" + y, {x}},
      {x, {x}},
  };
  for (const auto& [bytes, lines] : cases) {
    EXPECT_EQ(lines, ReadAllLines(bytes, buffer(), read(), scan(), 80))
        << testing::PrintToString(bytes);
  }
}

// Where each line begins in the stream: after the line end before it (its
// LF included) and after any NUL bytes.
TEST_P(LineReaderSizes, TellsWhereEachLineBegins) {
  // Positions count the dropped bytes too. In the third case A stands at 2 after two NULs, B at 6
  // after the NUL at 5, and C at 11, because the LF at 10 still belongs to the CR at 8.
  const struct {
    std::string bytes;
    std::vector<std::uint64_t> starts;
  } cases[] = {
      {"ABC\r\nDEF\r\nG", {0, 5, 10}},
      {"A\rB\rC\r", {0, 2, 4}},
      {"\0\0A\r\n\0B\0\r\0\nC"s, {2, 6, 11}},
      {"A\r\n\nB\r\n", {0, 3}},
      {"AB\nCD\r\nE\x1a"
       "F\r\n",
       {0, 7}},
  };
  for (const auto& [bytes, starts] : cases) {
    StringSource source(bytes, read());
    LineReader reader(source, buffer(), nullptr, scan());
    std::vector<std::uint64_t> seen;
    while (reader.HasFurtherLine()) {
      reader.ReadLine();
      seen.push_back(reader.LineStart());
    }
    EXPECT_EQ(starts, seen) << testing::PrintToString(bytes);
  }
}

// Whether the stream is a listing written with Unix line ends: line feeds,
// but not one line ended by CR LF.
TEST_P(LineReaderSizes, TellsWhetherTheLinesEndInLineFeedsOnly) {
  // A bare CR does not spoil the answer, but a single CR LF does, even with a NUL between the two.
  // In the last case the line feeds stand behind byte 26 and do not count.
  const struct {
    std::string bytes;
    bool line_feeds_only;
  } cases[] = {
      {"", false},
      {"One\nTwo\n", true},
      {"One\nTwo", true},
      {std::string(300, 'x') + "\n" + std::string(300, 'y') + "\n", true},
      {"One\0\nTwo\n"s, true},
      {"One\rTwo\n", true},
      {"One\nTwo\rThree\r", true},
      {"One\r\nTwo\n", false},
      {"One\nTwo\r\n", false},
      {"One\nTwo\r\0\n"s, false},
      {"One\rTwo\r", false},
      {"One\r\nTwo\r\n", false},
      {"One\x1a\nTwo\n", false},
  };
  for (const auto& [bytes, line_feeds_only] : cases) {
    StringSource source(bytes, read());
    LineReader reader(source, buffer(), nullptr, scan(), 80);
    // The stream is read to its end before the question is put, since the one CR LF that decides
    // it may come last, as in "One\nTwo\r\n".
    while (reader.HasFurtherLine()) {
      reader.ReadLine();
      while (reader.LineGoesOn())
        reader.ReadMore();
    }
    EXPECT_EQ(line_feeds_only, reader.LineFeedsOnly()) << testing::PrintToString(bytes);
  }
}

// Fifteen size pairs times three scans make 45 runs of each test. With one-byte buffers CR and LF
// never arrive together, 65 is one more than the widest block, reads smaller than the buffer fill
// it only partly, and a buffer size of 0 must work as well.
INSTANTIATE_TEST_SUITE_P(
    BufferSizes, LineReaderSizes,
    testing::Combine(testing::Values(ReaderSizes{1, 1}, ReaderSizes{2, 2}, ReaderSizes{3, 3},
                                     ReaderSizes{4, 4}, ReaderSizes{5, 5}, ReaderSizes{7, 7},
                                     ReaderSizes{16, 16}, ReaderSizes{64, 64}, ReaderSizes{65, 65},
                                     ReaderSizes{4096, 4096}, ReaderSizes{256 * 1024, 256 * 1024},
                                     ReaderSizes{7, 3}, ReaderSizes{4096, 1},
                                     ReaderSizes{256 * 1024, 5}, ReaderSizes{0, 4096}),
                     testing::ValuesIn(kEveryScan)));

// The scans read 16, 32 or 64 bytes at a time: each byte the line rules look
// at is found at every place in and across those blocks, and at the end of
// a buffer that is not a whole number of them.
TEST(LineReader, FindsEveryMarkedByteWhereverItStands) {
  // Longer than the widest block of 64, so ordinary bytes fill at least one more block after the
  // mark.
  const std::string tail(70, 'y');
  const struct {
    const char* what;
    std::string mark;
    bool ends_line;
    bool ends_stream;
  } marks[] = {
      {"CR LF", "\r\n", true, false},
      {"bare CR", "\r", true, false},
      {"NUL", "\0"s, false, false},
      {"Ctrl-Z", "\x1a", false, true},
  };
  for (LineScan scan : kEveryScan) {
    for (const auto& [what, mark, ends_line, ends_stream] : marks) {
      // 200 places cover three blocks of 64 bytes and the start of a fourth.
      for (std::size_t at = 0; at < 200; ++at) {
        const std::string head(at, 'x');
        Lines expected;
        if (ends_line) expected = {head, tail};
        if (!ends_line && !ends_stream) expected = {head + tail};
        // With the mark at 0 nothing stands before byte 26, so no line is expected, whereas a line
        // end at 0 still gives an empty first line.
        if (ends_stream && at > 0) expected = {head};
        // 100 is no multiple of 16, so its last bytes do not fill a block. With 64 and the mark at
        // 63, the CR ends one buffer and its LF begins the next.
        for (std::size_t buffer : {64, 100, 192, 4096}) {
          const std::string bytes = head + mark + tail + "\r\n";
          EXPECT_EQ(expected, ReadAllLines(bytes, buffer, buffer, scan))
              << what << " at " << at << ", buffer " << buffer;
          EXPECT_EQ(expected, ReadAllLines(bytes, buffer, buffer, scan, kLongestWholeLine,
                                           Asked::WholeLineFirst))
              << what << " at " << at << ", buffer " << buffer << ", whole lines first";
        }
      }
    }
  }
}

TEST(LineReader, LineFeedAtTheStartOfTheNextBufferBelongsToTheLineEnd) {
  // With 4-byte buffers the CR is the first buffer's last byte.
  EXPECT_EQ(Lines({"ABC", "DEF"}), ReadAllLines("ABC\r\nDEF\r\n", 4, 4));
  // The second buffer begins with two line feeds: the first completes the line end, the second is
  // text of the next line.
  EXPECT_EQ(Lines({"ABC", "\nDEF"}), ReadAllLines("ABC\r\n\nDEF\r\n", 4, 4));
}

TEST(LineReader, CarriageReturnAfterALineFeedInThePreviousBufferIsOrdinary) {
  // The buffers hold "AB\n", "\rC\r" and "\n", so the reader must remember across a refill that
  // the last byte was an ordinary line feed.
  EXPECT_EQ(Lines({"AB\n\rC"}), ReadAllLines("AB\n\rC\r\n", 3, 3));
}

TEST(LineReader, ReadsNothingAfterTheEndOfFileMark) {
  // One byte per read makes the count below exact; a larger read could fetch bytes beyond the mark
  // in one go.
  StringSource source("A\r\n\x1aXYZ", 1);
  LineReader reader(source, 1);
  ASSERT_TRUE(reader.HasFurtherLine());
  EXPECT_EQ("A", reader.ReadLine());
  EXPECT_FALSE(reader.HasFurtherLine());
  EXPECT_FALSE(reader.HasFurtherLine());
  // A, CR, LF and the mark itself make four; asking again after the end must not read on into XYZ.
  EXPECT_EQ(4u, source.consumed());
}

TEST(LineReader, AskingForAFurtherLineConsumesNothing) {
  StringSource source("C:\\PCB\\DIR1\r\nsecond line\r\n");
  LineReader reader(source, 4096);
  EXPECT_TRUE(reader.HasFurtherLine());
  EXPECT_TRUE(reader.HasFurtherLine());
  EXPECT_EQ("C:\\PCB\\DIR1", reader.ReadLine());
  EXPECT_TRUE(reader.HasFurtherLine());
  EXPECT_EQ("second line", reader.ReadLine());
  EXPECT_FALSE(reader.HasFurtherLine());
  // Reading past the end is allowed and gives empty text.
  EXPECT_EQ("", reader.ReadLine());
}

}  // namespace
}  // namespace dabrin
