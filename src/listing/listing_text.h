#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace dabrin {

// The small text rules of listings and of the files beside them. Only ASCII
// letters and digits count as such: the bytes above 127 are code page 437
// characters, which the listing format never treats as letters.

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The capital of an ASCII letter; any other character as it is.
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// The text without its trailing blanks. Only blanks (32) count: a listing's
// tabs and other bytes are characters like any other.
constexpr std::string_view WithoutTrailingBlanks(std::string_view text) {
  std::size_t end = text.find_last_not_of(' ');
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// Bytes 0-31 and 127: no name or path of the board holds one, and shown
// as they are they would act on the sysop's terminal.
constexpr bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

// A byte as two hexadecimal digits after "0x", as messages name it.
inline std::string HexByte(char c) {
  char text[5];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned char>(c));
  return text;
}

// A fixed-width text field of a binary file: up to its first NUL, without
// trailing blanks.
constexpr std::string_view PaddedFieldText(std::string_view field) {
  return WithoutTrailingBlanks(field.substr(0, field.find('\0')));
}

}  // namespace dabrin
