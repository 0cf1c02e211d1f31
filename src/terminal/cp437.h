#pragma once

#include <cstdint>
#include <string_view>

namespace dabrin {

// The Unicode code point of the glyph that the PC shows for a code-page-437
// byte, control range included (1 is U+263A). Byte 0 shows as a blank.
char32_t Cp437CodePoint(std::uint8_t byte);

// The same glyph encoded as UTF-8, ready to be sent to a terminal.
std::string_view Cp437Utf8(std::uint8_t byte);

// The byte 128-255 whose glyph is `code_point`, or -1 when there is none.
// Only the upper half is looked up: the control glyphs and ASCII are never
// produced from typed characters.
int Cp437UpperByteFor(char32_t code_point);

}  // namespace dabrin
