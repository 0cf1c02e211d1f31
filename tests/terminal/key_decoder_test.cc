/*
 * Feeds bytes with made-up arrival times to KeyDecoder and compares the keys that come out,
 * without waiting in real time. Bytes go in through Feed and keys come out one by one through
 * Next; the start of a sequence is held until more bytes finish it or its wait runs out, and
 * Deadline tells when that is. A table covers the decoding, and the tests after it cover the
 * deadline and Clear.
 */
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dabrin {
namespace {

using std::chrono::milliseconds;

struct Arrival {
  std::string bytes;
  // Counted from the test's zero, not from the arrival before, so the times in a case must not go
  // backwards.
  int at_ms;
};

struct DecoderCase {
  const char* name;
  std::vector<Arrival> arrivals;
  int asked_at_ms;  // when the keys are asked for, after the last arrival
  // Expected in this order; the list is empty where the bytes are still held or were dropped.
  std::vector<int> keys;
};

// Feeds each arrival at its time, taking keys as they come, then asks once
// more at the given time.
std::vector<int> Decode(const DecoderCase& c) {
  KeyDecoder decoder;
  std::vector<int> keys;
  auto take = [&](int at_ms) {
    // One arrival can carry several keys, so Next is asked until it has none: "ab1" gives three
    // keys at time 0.
    while (auto key = decoder.Next(milliseconds(at_ms)))
      keys.push_back(*key);
  };
  for (const Arrival& arrival : c.arrivals) {
    decoder.Feed(arrival.bytes, milliseconds(arrival.at_ms));
    take(arrival.at_ms);
  }
  // This last question comes without new bytes, which is how a held Esc gets out: asked at 250 it
  // is still held, asked at 251 it is a key.
  take(c.asked_at_ms);
  return keys;
}

// Plain ints, so that special keys, characters and the negative Alt codes fit in one list of
// expected keys.
constexpr int kUp = Code(KeyCode::kUp);
constexpr int kUnknown = Code(KeyCode::kUnknown);

// Alt+X, Alt+Q, Alt+M on the PC keyboard: minus the scan codes 45, 16, 50.
constexpr int kAltX = -45;
constexpr int kAltQ = -16;
constexpr int kAltM = -50;
// A string to be joined with +, because a hex escape takes in every hex digit after it: Esc and
// the digit 1 in one literal would read as the single escape \x1b1.
const std::string kEsc = "\x1b";

TEST(KeyDecoder, TableOfByteSequencesAndTimings) {
  // The wait runs from the latest byte, not the first: Esc at 0, '[' at 250 and "2~" at 500 are
  // still one Insert. A gap of 300 is too long, so an x after it is a key of its own. Decode does
  // not ask between two arrivals, so the decoder has to see from the times alone that the Esc
  // before the x had run out.
  const DecoderCase cases[] = {
      {"plain characters", {{"ab1", 0}}, 0, {'a', 'b', '1'}},
      {"ctrl-c is a key", {{"\x03", 0}}, 0, {3}},
      {"backspace both ways", {{"\x7f\x08", 0}}, 0, {127, 8}},
      {"carriage return", {{"\r", 0}}, 0, {13}},
      {"line feed alone is enter", {{"\n", 0}}, 0, {13}},
      {"cr lf is one enter", {{"\r\n", 0}}, 0, {13}},
      {"cr lf split across reads", {{"\r", 0}, {"\n", 5}}, 5, {13}},
      {"two line feeds are two enters", {{"\n\n", 0}}, 0, {13, 13}},
      {"cr x lf", {{"\rx\n", 0}}, 0, {13, 'x', 13}},
      {"nul is ctrl-@", {{std::string(1, '\0'), 0}}, 0, {Code(KeyCode::kCtrlAt)}},
      {"cursor keys",
       {{"\x1b[A\x1b[B\x1b[C\x1b[D", 0}},
       0,
       {kUp, Code(KeyCode::kDown), Code(KeyCode::kRight), Code(KeyCode::kLeft)}},
      {"cursor keys in application mode", {{"\x1bOA\x1bOD", 0}}, 0, {kUp, Code(KeyCode::kLeft)}},
      {"home and end, three forms",
       {{"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~", 0}},
       0,
       {Code(KeyCode::kHome), Code(KeyCode::kEnd), Code(KeyCode::kHome), Code(KeyCode::kEnd),
        Code(KeyCode::kHome), Code(KeyCode::kEnd), Code(KeyCode::kHome), Code(KeyCode::kEnd)}},
      {"insert delete page up page down",
       {{"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", 0}},
       0,
       {Code(KeyCode::kInsert), Code(KeyCode::kDelete), Code(KeyCode::kPageUp),
        Code(KeyCode::kPageDown)}},
      {"f1-f4 as ss3",
       {{"\x1bOP\x1bOQ\x1bOR\x1bOS", 0}},
       0,
       {Code(KeyCode::kF1), Code(KeyCode::kF2), Code(KeyCode::kF3), Code(KeyCode::kF4)}},
      {"f1-f12 as vt220",
       {{"\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", 0}},
       0,
       {Code(KeyCode::kF1), Code(KeyCode::kF5), Code(KeyCode::kF6), Code(KeyCode::kF10),
        Code(KeyCode::kF11), Code(KeyCode::kF12)}},
      {"f1 and f5 of the linux console",
       {{"\x1b[[A\x1b[[E", 0}},
       0,
       {Code(KeyCode::kF1), Code(KeyCode::kF5)}},
      {"modifier parameters are tolerated",
       {{"\x1b[1;5A\x1b[3;2~\x1b[1;2P\x1bO5R", 0}},
       0,
       {kUp, Code(KeyCode::kDelete), Code(KeyCode::kF1), Code(KeyCode::kF3)}},
      {"unknown sequences are consumed whole",
       {{"\x1b[200~x\x1b[Zy\x1bOjz", 0}},
       0,
       {kUnknown, 'x', kUnknown, 'y', kUnknown, 'z'}},
      {"a sequence split across reads", {{"\x1b", 0}, {"[", 10}, {"A", 20}}, 20, {kUp}},
      {"a sequence over a slow link", {{"\x1b", 0}, {"[", 150}, {"A", 300}}, 300, {kUp}},
      {"bytes 250 ms apart still belong together",
       {{"\x1b", 0}, {"[", 250}, {"2~", 500}},
       500,
       {Code(KeyCode::kInsert)}},
      {"lone esc waits", {{"\x1b", 0}}, 250, {}},
      {"lone esc after the wait", {{"\x1b", 0}}, 251, {kKeyEscape}},
      {"alt and a letter is one key", {{"\x1bx\x1bQ\x1bm", 0}}, 0, {kAltX, kAltQ, kAltM}},
      {"alt and a digit", {{kEsc + "1" + kEsc + "0" + kEsc + "=", 0}}, 0, {-120, -129, -131}},
      {"alt and enter, backspace, tab", {{"\x1b\r\x1b\x7f\x1b\t", 0}}, 0, {-28, -14, -165}},
      {"alt and a key without a scan code", {{"\x1b!", 0}}, 0, {kUnknown}},
      {"alt and a letter typed within the wait", {{"\x1b", 0}, {"x", 200}}, 200, {kAltX}},
      {"alt and a utf-8 character", {{"\x1b\xC3", 0}, {"\xA9x", 100}}, 100, {kUnknown, 'x'}},
      {"esc, then a letter after the wait", {{"\x1b", 0}, {"x", 300}}, 300, {kKeyEscape, 'x'}},
      {"two escs", {{"\x1b\x1b", 0}}, 300, {kKeyEscape, kKeyEscape}},
      {"esc before an arrow key", {{"\x1b\x1b[A", 0}}, 0, {kKeyEscape, kUp}},
      {"esc and '[' typed slowly", {{"\x1b[", 0}}, 300, {kKeyEscape, '['}},
      {"esc and 'O' typed slowly", {{"\x1bO", 0}}, 300, {kKeyEscape, 'O'}},
      {"esc, then a key well after", {{"\x1b", 0}, {"[A", 300}}, 300, {kKeyEscape, '[', 'A'}},
      {"unfinished sequence given up", {{"\x1b[12", 0}}, 300, {kUnknown}},
      {"control byte inside a sequence", {{"\x1b[1\r", 0}}, 0, {kUnknown, 13}},
      {"endless parameters are garbage", {{"\x1b[" + std::string(40, '1'), 0}}, 0, {kUnknown}},
      {"utf-8 of the upper half", {{"\xC3\xA9\xE2\x95\x90", 0}}, 0, {0x82, 0xCD}},  // é ═
      {"utf-8 split across reads", {{"\xC3", 0}, {"\xA9", 5}}, 5, {0x82}},
      {"utf-8 without a code page 437 glyph is ignored", {{"\xE2\x82\xACx", 0}}, 0, {'x'}},
      {"stray continuation byte ignored", {{"\xA9x", 0}}, 0, {'x'}},
      {"broken utf-8 ignored", {{"\xC3x", 0}}, 0, {'x'}},
      {"unfinished utf-8 given up", {{"\xE2\x95", 0}}, 300, {}},
  };
  for (const DecoderCase& c : cases) {
    EXPECT_EQ(c.keys, Decode(c)) << c.name;
  }
}

TEST(KeyDecoder, DeadlineWhileHoldingBytes) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.Deadline());
  decoder.Feed("\x1b", milliseconds(100));
  EXPECT_FALSE(decoder.Next(milliseconds(100)));
  ASSERT_TRUE(decoder.Deadline());
  // 250 ms after the last byte it is still held and 251 ends the wait, so a byte fed at 100 falls
  // due at 351.
  EXPECT_EQ(milliseconds(351), *decoder.Deadline());
  // Asked exactly at the deadline, the key must be there, or a caller that sleeps until then would
  // wake for nothing.
  EXPECT_EQ(kKeyEscape, decoder.Next(*decoder.Deadline()));
  EXPECT_FALSE(decoder.Deadline());
}

TEST(KeyDecoder, ClearForgetsHeldBytes) {
  KeyDecoder decoder;
  decoder.Feed("ab\x1b[", milliseconds(0));
  decoder.Clear();
  EXPECT_FALSE(decoder.Holding());
  // An 'a' left over would come out first, and an Esc and '[' left over would turn this A into
  // cursor up.
  decoder.Feed("A", milliseconds(1));
  EXPECT_EQ('A', decoder.Next(milliseconds(1)));
}

}  // namespace
}  // namespace dabrin
