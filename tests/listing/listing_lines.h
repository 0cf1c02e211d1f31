#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace dabrin {

// An entry line: name from column 1, size ending in column 23, the date column
// 24-31, a blank, the description from column 33.
inline std::string Entry(std::string_view name, std::string_view date,
                         std::string_view description) {
  std::string line(name);
  line.resize(12, ' ');
  line += "      12345";
  line += date;
  line += ' ';
  line += description;
  return line;
}

inline std::string Continuation(std::string_view text) {
  return std::string(31, ' ') + "| " + std::string(text);
}

// The lines, each ended by CR LF.
inline std::string Listing(std::initializer_list<std::string> lines) {
  std::string bytes;
  for (const std::string& line : lines)
    bytes += line + "\r\n";
  return bytes;
}

}  // namespace dabrin
