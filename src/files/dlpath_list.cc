/*
 * Splits a text file into lines and makes a path, or an error naming the line, of each one that is
 * not blank. The text is cut at its end mark first, so nothing after that mark is parsed or
 * reported.
 */
#include "files/dlpath_list.h"

#include <algorithm>

#include "files/board_file.h"
#include "listing/listing_text.h"

namespace dabrin {

namespace {

constexpr char kEndOfText = 26;

// The text up to the first byte 26.
std::string_view WithoutEndOfText(std::string_view bytes) {
  return bytes.substr(0, bytes.find(kEndOfText));
}

// One line without its LF, and without the CR before that.
std::string_view LineText(std::string_view line) {
  // The CR goes first, since blanks that stand before it are trailing only once it is gone.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return WithoutTrailingBlanks(line);
}

DownloadPath ParseLine(std::string_view text, std::size_t number, std::string_view file_name) {
  DownloadPath path;
  path.line = number;
  const auto bad = std::find_if(text.begin(), text.end(), IsControlByte);
  if (bad == text.end()) {
    path.path = text;
  } else {
    path.error = std::string(file_name) + ": line " + std::to_string(number) +
                 " holds the control byte " + HexByte(*bad);
  }
  return path;
}

}  // namespace

DownloadPathsReading ParseDownloadPaths(std::string_view bytes, std::string_view file_name) {
  DownloadPathsReading reading;
  std::string_view rest = WithoutEndOfText(bytes);
  for (std::size_t number = 1; !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    const std::string_view text = LineText(rest.substr(0, end));
    // A last line without LF takes all that is left; npos + 1 would wrap to 0 and the loop would
    // never end.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!text.empty()) reading.paths.push_back(ParseLine(text, number, file_name));
  }
  return reading;
}

DownloadPathsReading ReadDownloadPaths(FileCalls& calls, const std::string& path) {
  BoardFileReading file = ReadBoardFile(calls, path, kDownloadPathsMaxSize, "a DLPATH.LST file");
  if (!file.error.empty()) return {{}, std::move(file.error)};
  return ParseDownloadPaths(file.bytes, path);
}

}  // namespace dabrin
