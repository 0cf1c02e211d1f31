/*
 * Checks the code page 437 tables in both directions: bytes to code points and UTF-8 for drawing,
 * and typed characters back to bytes of the upper half. Chosen glyphs pin single values, while
 * loops over the byte range check that glyphs do not repeat and that the way back undoes the way
 * out.
 */
#include "terminal/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace dabrin {
namespace {

TEST(Cp437, GlyphsOfTheControlRangeAndTheUpperHalf) {
  struct Case {
    int byte;
    char32_t code_point;
  };
  const Case cases[] = {
      {0, U' '},   {1, U'☺'},        {2, U'☻'},   {3, U'♥'},   {7, U'•'},   {8, U'◘'},
      {10, U'◙'},  {13, U'♪'},       {27, U'←'},  {31, U'▼'},  {32, U' '},  {65, U'A'},
      {126, U'~'}, {127, U'⌂'},      {128, U'Ç'}, {176, U'░'}, {179, U'│'}, {186, U'║'},
      {196, U'─'}, {201, U'╔'},      {205, U'═'}, {219, U'█'}, {224, U'α'}, {225, U'ß'},
      {254, U'■'}, {255, U'\u00A0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.code_point, Cp437CodePoint(static_cast<std::uint8_t>(c.byte))) << c.byte;
  }
}

TEST(Cp437, EveryByteHasItsOwnGlyphExceptTheBlanks) {
  std::set<char32_t> seen;
  for (int byte = 1; byte < 256; ++byte) {
    // Bytes 0 and 32 both show as a plain space, so both are left out. Byte 255 stays in, because
    // its no-break space U+00A0 is a code point of its own.
    if (byte == 32) continue;
    EXPECT_TRUE(seen.insert(Cp437CodePoint(static_cast<std::uint8_t>(byte))).second) << byte;
  }
}

TEST(Cp437, Utf8EncodingOfGlyphs) {
  EXPECT_EQ(" ", Cp437Utf8(0));
  EXPECT_EQ("A", Cp437Utf8('A'));
  EXPECT_EQ("\xE2\x98\xBA", Cp437Utf8(1));     // ☺
  EXPECT_EQ("\xC3\x87", Cp437Utf8(128));       // Ç
  EXPECT_EQ("\xE2\x95\x90", Cp437Utf8(0xCD));  // ═
  EXPECT_EQ("\xC2\xA0", Cp437Utf8(255));
}

TEST(Cp437, TypedCharactersBackToTheUpperHalf) {
  for (int byte = 128; byte < 256; ++byte) {
    EXPECT_EQ(byte, Cp437UpperByteFor(Cp437CodePoint(static_cast<std::uint8_t>(byte))));
  }
  EXPECT_EQ(-1, Cp437UpperByteFor(U'A'));  // ASCII arrives as itself, not through this
  EXPECT_EQ(-1, Cp437UpperByteFor(U'☺'));  // would turn into the control byte 1
  EXPECT_EQ(-1, Cp437UpperByteFor(U'€'));  // code page 437 has no euro sign
}

}  // namespace
}  // namespace dabrin
