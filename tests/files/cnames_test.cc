/*
 * Feeds ParseConferences with CNAMES.@@@ images built in memory and checks what it returns, so no
 * file is read. Record lays out one conference, and File puts the 2-byte record length in front of
 * the records. Two kinds of failure are kept apart: a bad byte in a field sets the error of that
 * conference and leaves the others usable, while a file of the wrong shape sets the error of the
 * whole reading and yields no conferences. One table covers files that can be read, the other
 * those that are refused.
 */
#include "files/cnames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/board_files.h"

namespace dabrin {
namespace {

using namespace std::string_literals;

// One conference record of `length` bytes, its fields padded with `padding`
// and every byte between them 'x', so that a field read from the wrong place
// shows.
std::string Record(const ConferenceFields& fields, std::size_t length = kConferenceRecordSize,
                   char padding = '\0') {
  return ConferenceRecord(fields, length, padding, 'x');
}

std::string RecordLength(std::size_t length) {
  // Low byte first: 548 is 0x0224 and becomes 0x24 0x02. Two bytes hold lengths up to 65535;
  // higher bits would be dropped.
  return {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)};
}

// Does not compare the records with the length it writes, so the refusal cases can declare 600
// bytes and supply records of 548. Without records the result is just the two length bytes, which
// is a valid file with no conferences.
std::string File(const std::vector<std::string>& records,
                 std::size_t length = kConferenceRecordSize) {
  std::string bytes = RecordLength(length);
  for (const std::string& record : records)
    bytes += record;
  return bytes;
}

// Has all five fields filled, in the order name, public upload listing, private upload listing,
// DIR.LST path, download path list; the tables below rely on that order in their braces.
const ConferenceFields kMainBoard = {"Main Board", "C:\\PCB\\MAIN\\UPLOAD",
                                     "C:\\PCB\\MAIN\\PRIVUPLD", "C:\\PCB\\MAIN\\DIR.LST",
                                     "C:\\PCB\\MAIN\\DLPATH.LST"};

// The number is the record's position in the file, counted from 0 with nameless records included.
// The error defaults to empty, so cases without one can leave it out.
struct ExpectedConference {
  std::size_t number;
  ConferenceFields fields;
  std::string error = {};
};

struct ParseCase {
  const char* what;
  std::string bytes;
  std::vector<ExpectedConference> conferences;
};

TEST(Conferences, ReadsTheFieldsOfEveryConference) {
  const ConferenceFields sysops = {"SYSOPS", "D:\\SYSOP\\UP", "", "D:\\SYSOP\\DIR.LST", ""};
  // Strings with a NUL inside carry the s suffix, since a plain literal would be cut at that NUL.
  // The full-width case has no NUL or blank between fields, so the widths 14, 29, 29, 33 and 33
  // alone must end them. A field with a control byte comes back empty while good ones are kept:
  // GAMES loses its DIR.LST path but not its upload listing. In NEWS two fields are bad, 0x09 and
  // 0x7F, and the error names the first. Bytes from 0x80 up are letters and pass.
  const std::vector<ParseCase> cases = {
      {"no conferences", File({}), {}},
      {"a record of 548 bytes", File({Record(kMainBoard)}), {{0, kMainBoard}}},
      {"fields padded with blanks", File({Record(kMainBoard, 548, ' ')}), {{0, kMainBoard}}},
      {"a longer record length leaves room after the fields",
       File({Record(kMainBoard, 600), Record(sysops, 600)}, 600),
       {{0, kMainBoard}, {1, sysops}}},
      {"a field ends at its first NUL, blanks before it go too",
       File({Record({"Main  \0old"s, "C:\\UP\0C:\\OLD"s, "", "C:\\DIR.LST   \0x"s})}),
       {{0, {"Main", "C:\\UP", "", "C:\\DIR.LST"}}}},
      {"fields that fill their width",
       File({Record({std::string(14, 'N'), std::string(29, 'U'), std::string(29, 'P'),
                     std::string(33, 'D'), std::string(33, 'L')})}),
       {{0,
         {std::string(14, 'N'), std::string(29, 'U'), std::string(29, 'P'), std::string(33, 'D'),
          std::string(33, 'L')}}}},
      {"conferences without a name skipped, numbers kept",
       File({Record(kMainBoard), Record({"", "C:\\UP", "", "C:\\DIR.LST"}),
             Record({"   ", "C:\\UP"}, 548, ' '), Record(sysops)}),
       {{0, kMainBoard}, {3, sysops}}},
      {"an empty conference keeps its name", File({Record({"EMPTY"})}), {{0, {"EMPTY"}}}},
      {"code page 437 letters are no bad bytes",
       File({Record({"\x8E\x99 Club", "C:\\\x81P"})}),
       {{0, {"\x8E\x99 Club", "C:\\\x81P"}}}},
      {"a control byte fails its conference alone",
       File({Record({"GAMES", "C:\\UP", "", "C:\\DIR\a.LST", "C:\\DLPATH.LST"}), Record(sysops)}),
       {{0,
         {"GAMES", "C:\\UP", "", "", "C:\\DLPATH.LST"},
         "conference 0 (GAMES): the DIR.LST path holds the control byte 0x07"},
        {1, sysops}}},
      {"a control byte in the name",
       File({Record({"\x1B[2J", "C:\\UP"})}),
       {{0, {"", "C:\\UP"}, "conference 0: the name holds the control byte 0x1B"}}},
      {"the first bad field is named",
       File({Record({"NEWS", "C:\\U\tP", "C:\\P\x7FP"})}),
       {{0,
         {"NEWS"},
         "conference 0 (NEWS): the public upload DIR file holds the control byte 0x09"}}},
  };
  for (const ParseCase& parse_case : cases) {
    SCOPED_TRACE(parse_case.what);
    const ConferencesReading reading = ParseConferences(parse_case.bytes, "CNAMES.@@@");
    // Must stay empty even in the cases where a conference has an error of its own.
    EXPECT_EQ("", reading.error);
    // An ASSERT, because the loop uses one index for both lists and would read past the end of the
    // shorter one.
    ASSERT_EQ(parse_case.conferences.size(), reading.conferences.size());
    for (std::size_t i = 0; i < reading.conferences.size(); ++i) {
      const ExpectedConference& expected = parse_case.conferences[i];
      const Conference& conference = reading.conferences[i];
      EXPECT_EQ(expected.number, conference.number);
      EXPECT_EQ(expected.fields.name, conference.name);
      EXPECT_EQ(expected.fields.public_upload, conference.public_upload_listing);
      EXPECT_EQ(expected.fields.private_upload, conference.private_upload_listing);
      EXPECT_EQ(expected.fields.dir_list, conference.dir_list);
      EXPECT_EQ(expected.fields.download_path_list, conference.download_path_list);
      EXPECT_EQ(expected.error, conference.error);
    }
  }
}

// The cases follow the order of the checks: the two length bytes must be there, the length must be
// at least 548, and the rest must be a whole number of records. The 300-byte case holds exactly
// one record of its declared length, so it is refused for the length alone; 1096 bytes are two
// records of 548 but no multiple of 600.
TEST(Conferences, RefusesAFileOfAnotherShapeNamingIt) {
  const std::string record = Record(kMainBoard);
  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"empty", "", "0 bytes, too short for the 2-byte record length"},
      {"one byte", "\x24", "1 byte, too short for the 2-byte record length"},
      {"a record length of 0", File({}, 0),
       "records of 0 bytes, shorter than the 548 bytes of a conference"},
      {"a shorter record length", File({record.substr(0, 300)}, 300),
       "records of 300 bytes, shorter than the 548 bytes of a conference"},
      {"a short file", File({record.substr(0, 500)}),
       "500 bytes after the record length, not a whole number of 548-byte records"},
      {"a record and a part", File({record, record.substr(0, 100)}),
       "648 bytes after the record length, not a whole number of 548-byte records"},
      {"a longer length that the records do not fill", File({record, record}, 600),
       "1096 bytes after the record length, not a whole number of 600-byte records"},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.what);
    const ConferencesReading reading = ParseConferences(refused.bytes, "/srv/pcb/CNAMES.@@@");
    EXPECT_EQ("/srv/pcb/CNAMES.@@@: " + refused.error, reading.error);
    // Holds for "a record and a part" as well, where the first record is complete: nothing is
    // salvaged from a file of the wrong shape.
    EXPECT_TRUE(reading.conferences.empty());
  }
}

}  // namespace
}  // namespace dabrin
