#pragma once

#include <string_view>

namespace dabrin {

// The text without its trailing blanks. Only blanks (32) count: a listing's
// tabs and other bytes are characters like any other.
inline std::string_view WithoutTrailingBlanks(std::string_view text) {
  std::size_t end = text.find_last_not_of(' ');
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

}  // namespace dabrin
