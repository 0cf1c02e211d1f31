#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_calls.h"

namespace dabrin {

// A PCBoard 15 CNAMES.@@@ file describes the board's conferences: a 2-byte
// little-endian record length at offset 0, then one record of that length
// per conference, conference n at offset 2 + n x length (conference 0 is the
// main board). How many conferences there are follows from the file's size
// alone, as nothing in the file counts them. The fields Dabrin reads, by
// their byte offset and width within a record, are NUL-padded code page 437
// texts that lose their trailing blanks. A record may be longer than the
// fields known here (later versions add fields after them), never shorter.
inline constexpr std::size_t kConferenceRecordSize = 548;

struct Conference {
  std::size_t number = 0;  // 0 for the main board
  std::string name;
  // DOS paths as stored; an empty field is an empty text.
  std::string public_upload_listing;
  std::string private_upload_listing;
  std::string dir_list;
  std::string download_path_list;  // the conference's DLPATH.LST
  // Why the conference cannot be used, e.g. `conference 3 (SYSOPS): the
  // DIR.LST path holds the control byte 0x07`; then the field it names is
  // empty. That conference is left out, the others go on.
  std::string error;
};

struct ConferencesReading {
  // Every conference with a name, in the file's order; one whose name is
  // empty is skipped, whatever its other fields hold.
  std::vector<Conference> conferences;
  // Empty, or why the whole file was refused, naming it: "CNAMES.@@@:
  // records of 300 bytes, shorter than the 548 bytes of a conference",
  // "CNAMES.@@@: 1200 bytes after the record length, not a whole number of
  // 548-byte records". Then `conferences` is empty.
  std::string error;
};

// "conference 3 (SYSOPS)", or "conference 3" without a name: how messages
// name a conference.
std::string ConferenceTitle(const Conference& conference);

// The conferences of a CNAMES.@@@ file's bytes; `file_name` names it in
// errors. The paths are kept as stored, any %NAME% in them included.
ConferencesReading ParseConferences(std::string_view bytes, std::string_view file_name);

// Reads and parses the CNAMES.@@@ file at `path`, as ReadBoardFile reads a
// file: a regular file of at most kConferencesMaxSize bytes (some 65,000
// conferences of 1 KB), read without blocking.
inline constexpr std::size_t kConferencesMaxSize = 64 << 20;
ConferencesReading ReadConferences(FileCalls& calls, const std::string& path);

}  // namespace dabrin
