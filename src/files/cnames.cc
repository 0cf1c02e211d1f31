/*
 * Cuts a conference file into records of the length its first two bytes give and copies a few
 * fixed fields out of each. A wrong length or a partial record refuses the whole file before any
 * record is parsed. A bad byte inside a field spoils just that conference, which stays in the
 * result with its error. Reading from disk adds only the size limit and the read errors in front
 * of the same parser.
 */
#include "files/cnames.h"

#include <algorithm>
#include <array>

#include "files/board_file.h"
#include "listing/listing_text.h"

namespace dabrin {

namespace {

constexpr std::size_t kRecordLengthSize = 2;

struct FieldPlace {
  std::size_t offset;
  std::size_t width;
  std::string Conference::*text;
  const char* what;  // as a message names it
};

// The name stays first: it is the field tested for emptiness, and errors in later fields quote it.
constexpr std::array<FieldPlace, 5> kFields = {{
    {0, 14, &Conference::name, "name"},
    {156, 29, &Conference::public_upload_listing, "public upload DIR file"},
    {212, 29, &Conference::private_upload_listing, "private upload DIR file"},
    {482, 33, &Conference::dir_list, "DIR.LST path"},
    {515, 33, &Conference::download_path_list, "DLPATH.LST path"},
}};
// The last field ends at 515 + 33 = 548, so a record of the minimum length holds every field.
static_assert(kFields.back().offset + kFields.back().width == kConferenceRecordSize);

// Low byte first: 0x24 0x02 gives 36 + 2 x 256 = 548. The bytes go through unsigned char so that
// one above 0x7F does not turn negative. The caller has checked that both exist.
std::size_t RecordLength(std::string_view bytes) {
  const auto low = static_cast<unsigned char>(bytes[0]);
  const auto high = static_cast<unsigned char>(bytes[1]);
  return low | static_cast<std::size_t>(high) << 8;
}

// Fills the fields in the order of kFields, the name first; a field with a
// control byte stays empty and gives the conference its error.
Conference ParseRecord(std::string_view record, std::size_t number) {
  Conference conference;
  conference.number = number;
  for (const FieldPlace& field : kFields) {
    const std::string_view text = PaddedFieldText(record.substr(field.offset, field.width));
    const auto bad = std::find_if(text.begin(), text.end(), IsControlByte);
    if (bad == text.end()) {
      conference.*field.text = text;
    } else if (conference.error.empty()) {
      // Only the first bad field is reported. When it is the name itself, the title has just the
      // number, as the name was never stored.
      conference.error = ConferenceTitle(conference) + ": the " + field.what +
                         " holds the control byte " + HexByte(*bad);
    }
  }
  return conference;
}

bool HasName(std::string_view record) {
  return !PaddedFieldText(record.substr(kFields[0].offset, kFields[0].width)).empty();
}

ConferencesReading Refused(std::string_view file_name, const std::string& why) {
  ConferencesReading reading;
  reading.error = std::string(file_name) + ": " + why;
  return reading;
}

}  // namespace

std::string ConferenceTitle(const Conference& conference) {
  std::string title = "conference " + std::to_string(conference.number);
  if (!conference.name.empty()) title += " (" + conference.name + ")";
  return title;
}

ConferencesReading ParseConferences(std::string_view bytes, std::string_view file_name) {
  if (bytes.size() < kRecordLengthSize) {
    const char* unit = bytes.size() == 1 ? " byte" : " bytes";
    return Refused(file_name, std::to_string(bytes.size()) + unit +
                                  ", too short for the 2-byte record length");
  }
  const std::size_t length = RecordLength(bytes);
  // This also rules out a length of zero, which the remainder and the loop below could not take.
  if (length < kConferenceRecordSize) {
    return Refused(file_name, "records of " + std::to_string(length) +
                                  " bytes, shorter than the 548 bytes of a conference");
  }
  const std::string_view records = bytes.substr(kRecordLengthSize);
  if (records.size() % length != 0) {
    return Refused(file_name, std::to_string(records.size()) +
                                  " bytes after the record length, not a whole number of " +
                                  std::to_string(length) + "-byte records");
  }
  ConferencesReading reading;
  for (std::size_t at = 0; at < records.size(); at += length) {
    const std::string_view record = records.substr(at, length);
    // The number comes from the offset, so a skipped record still uses up its number: with
    // 548-byte records, the one at offset 1096 is conference 2 even if conference 1 has no name.
    if (HasName(record)) reading.conferences.push_back(ParseRecord(record, at / length));
  }
  return reading;
}

ConferencesReading ReadConferences(FileCalls& calls, const std::string& path) {
  BoardFileReading file = ReadBoardFile(calls, path, kConferencesMaxSize, "a CNAMES.@@@ file");
  if (!file.error.empty()) return {{}, std::move(file.error)};
  return ParseConferences(file.bytes, path);
}

}  // namespace dabrin
