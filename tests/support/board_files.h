#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dabrin {

// The binary files of a PCBoard board and its listings' lines, as PCBoard
// writes them, for tests that build a board.

// The fields of a conference's CNAMES.@@@ record that Dabrin reads.
struct ConferenceFields {
  std::string name;
  std::string public_upload = "";
  std::string private_upload = "";
  std::string dir_list = "";
  std::string download_path_list = "";
};

// One conference's CNAMES.@@@ record of `length` bytes: its fields padded
// with `padding` in their places, `between` in every byte between them.
inline std::string ConferenceRecord(const ConferenceFields& fields, std::size_t length = 548,
                                    char padding = '\0', char between = ' ') {
  std::string record(length, between);
  const auto put = [&](std::size_t offset, std::size_t width, const std::string& text) {
    std::string field = text;
    field.resize(width, padding);
    record.replace(offset, width, field);
  };
  put(0, 14, fields.name);
  put(156, 29, fields.public_upload);
  put(212, 29, fields.private_upload);
  put(482, 33, fields.dir_list);
  put(515, 33, fields.download_path_list);
  return record;
}

// A CNAMES.@@@ file: the record length 548, then one record per conference.
inline std::string CnamesFile(const std::vector<ConferenceFields>& conferences) {
  std::string bytes = {static_cast<char>(548 & 0xFF), static_cast<char>(548 >> 8)};
  for (const ConferenceFields& fields : conferences)
    bytes += ConferenceRecord(fields);
  return bytes;
}

// A DIR.LST record of 96 bytes: the listing's and the download directory's
// DOS paths, the description, NUL-padded, and the sort type.
inline std::string DirListRecord(const std::string& listing_path, const std::string& download_path,
                                 const std::string& description = "Area") {
  std::string record;
  for (const auto& [text, width] : {std::pair<std::string, std::size_t>{listing_path, 30},
                                    {download_path, 30},
                                    {description, 35}}) {
    std::string field = text;
    field.resize(width, '\0');
    record += field;
  }
  return record + "N";
}

// An entry line: the name from column 1, the size ending in column 23, the
// date column 24-31, a blank, the description from column 33.
inline std::string EntryLine(const std::string& name, std::uint64_t size, const std::string& date,
                             const std::string& description) {
  std::string line = name;
  line.resize(12, ' ');
  std::string size_text = std::to_string(size);
  size_text.insert(0, 11 - size_text.size(), ' ');
  return line + size_text + date + " " + description + "\r\n";
}

}  // namespace dabrin
