/*
 * Checks how DIR.LST records become listing paths, first through ParseDirList on bytes in memory,
 * then through ReadDirList on real files in a scratch directory. Both take the environment as a
 * lookup function, so the tests supply a fixed set of variables and do not depend on the process's
 * own. A variable that is not set fails its record alone, whereas a size that is no multiple of 96
 * or a file that cannot be read fails the whole reading, with the path in front of the message.
 */
#include "files/dir_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace dabrin {
namespace {

using namespace std::string_literals;

// Taking a string_view keeps NULs inside the text, which the garbage-after-NUL cases need. Text
// longer than the width is cut, so the record size always holds.
std::string Field(std::string_view text, std::size_t width, char padding) {
  std::string field(text);
  field.resize(width, padding);
  return field;
}

// One 96-byte record, its text fields padded with `padding`.
std::string Record(std::string_view listing, std::string_view download = "C:\\PCB\\FILES",
                   std::string_view description = "Utilities", char sort_type = '2',
                   char padding = ' ') {
  // 30 + 30 + 35 bytes of text and one for the sort type make the 96.
  return Field(listing, 30, padding) + Field(download, 30, padding) +
         Field(description, 35, padding) + sort_type;
}

// The lookup is static, so the returned reference stays valid after the call. EMPTY and NEST are
// there for edge cases: a variable set to nothing, and one whose value looks like another
// variable's name.
const EnvironmentLookup& Environment() {
  static const EnvironmentLookup lookup =
      [](const std::string& name) -> std::optional<std::string> {
    static const std::map<std::string, std::string> variables = {
        {"PCB", "C:\\PCB"}, {"CONF", "CONF2"}, {"NEST", "%PCB%"}, {"EMPTY", ""}};
    const auto found = variables.find(name);
    // No value means not set, which is an error for the record; EMPTY instead yields an empty
    // string, which simply vanishes from the path.
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  return lookup;
}

// Records are numbered from 1, and skipped ones count, so a number points at the record's place in
// the file.
struct ExpectedEntry {
  std::size_t record;
  std::string listing_path;
  std::string error = {};
};

struct ParseCase {
  const char* what;
  std::string bytes;
  std::vector<ExpectedEntry> entries;
};

TEST(DirList, ReadsTheListingPathOfEveryRecord) {
  // Of five records in the skipping case the second and fifth remain, numbered 2 and 5; the fourth
  // begins with a NUL and so counts as having no path. The 30-byte path runs straight into the
  // next field, so the width must end it. %NEST% gives %PCB% and stops there, as values are not
  // expanded again. With an unset variable the path stays as written, next to the error.
  const std::vector<ParseCase> cases = {
      {"no records", "", {}},
      {"blank-padded fields", Record("C:\\PCB\\DIR\\DIR1"), {{1, "C:\\PCB\\DIR\\DIR1"}}},
      {"a field ends at its first NUL",
       Record("C:\\DIR1\0GARBAGE  "s) + Record("D:\\DIR2", "", "", ' ', '\0'),
       {{1, "C:\\DIR1"}, {2, "D:\\DIR2"}}},
      {"blanks before a NUL go too", Record("C:\\DIR1   \0X"s), {{1, "C:\\DIR1"}}},
      {"a path that fills its 30 bytes", Record(std::string(30, 'A')), {{1, std::string(30, 'A')}}},
      {"records without a listing path skipped",
       Record("") + Record("C:\\DIR2") + Record("", "", "", ' ', '\0') + Record("\0C:\\DIR4"s) +
           Record("C:\\DIR5"),
       {{2, "C:\\DIR2"}, {5, "C:\\DIR5"}}},
      {"environment names replaced",
       Record("%PCB%\\%CONF%\\DIR1") + Record("%EMPTY%C:\\DIR2"),
       {{1, "C:\\PCB\\CONF2\\DIR1"}, {2, "C:\\DIR2"}}},
      {"a value is not searched for names", Record("%NEST%\\DIR1"), {{1, "%PCB%\\DIR1"}}},
      {"%% is one %, a lone % stays",
       Record("C:\\100%%\\DIR1") + Record("C:\\50%OFF\\DIR2"),
       {{1, "C:\\100%\\DIR1"}, {2, "C:\\50%OFF\\DIR2"}}},
      {"a variable that is not set fails its record alone",
       Record("%PCBDIR%\\DIR1") + Record("C:\\DIR2"),
       {{1, "%PCBDIR%\\DIR1", "record 1: %PCBDIR% in \"%PCBDIR%\\DIR1\" is not set"},
        {2, "C:\\DIR2"}}},
  };
  for (const ParseCase& parse_case : cases) {
    SCOPED_TRACE(parse_case.what);
    const DirListReading reading = ParseDirList(parse_case.bytes, "DIR.LST", Environment());
    EXPECT_EQ("", reading.error);
    ASSERT_EQ(parse_case.entries.size(), reading.entries.size());
    for (std::size_t i = 0; i < reading.entries.size(); ++i) {
      EXPECT_EQ(parse_case.entries[i].record, reading.entries[i].record);
      EXPECT_EQ(parse_case.entries[i].listing_path, reading.entries[i].listing_path);
      EXPECT_EQ(parse_case.entries[i].error, reading.entries[i].error);
    }
  }
}

// The download path and description follow the same rule as the listing path, losing trailing
// blanks and whatever follows a NUL; the sort type is the record's last byte, taken as it is.
TEST(DirList, KeepsTheOtherFieldsOfARecord) {
  const DirListReading reading = ParseDirList(
      Record("C:\\DIR1", "C:\\PCB\\UPLOADS  ", "New uploads\0old"s, 'A'), "DIR.LST", Environment());
  ASSERT_EQ(1u, reading.entries.size());
  EXPECT_EQ("C:\\PCB\\UPLOADS", reading.entries[0].download_path);
  EXPECT_EQ("New uploads", reading.entries[0].description);
  EXPECT_EQ('A', reading.entries[0].sort_type);
}

// Sizes of 95, 97 and 50 bytes. The 97-byte file starts with a complete record, which is not
// returned either. An empty file is no such case: it reads as no records.
TEST(DirList, RefusesAFileThatIsNoWholeNumberOfRecords) {
  for (const std::string& bytes :
       {std::string(95, ' '), Record("C:\\DIR1") + "C", Record("C:\\DIR1").substr(0, 50)}) {
    const DirListReading reading = ParseDirList(bytes, "conf/DIR.LST", Environment());
    EXPECT_EQ("conf/DIR.LST: " + std::to_string(bytes.size()) +
                  " bytes, not a whole number of 96-byte records",
              reading.error);
    EXPECT_TRUE(reading.entries.empty());
  }
}

// Gives these tests their own suite name on top of the scratch directory's helpers.
class DirListFile : public ScratchDirectory {};

// The blank second record is skipped, so the second entry returned must still carry record number
// 3.
TEST_F(DirListFile, ReadsTheRecordsOfAFile) {
  WriteFile("DIR.LST", Record("%PCB%\\DIR1") + Record("") + Record("C:\\DIR3"));
  const DirListReading reading = ReadDirList(PosixFileCalls(), Path("DIR.LST"), Environment());
  EXPECT_EQ("", reading.error);
  ASSERT_EQ(2u, reading.entries.size());
  EXPECT_EQ("C:\\PCB\\DIR1", reading.entries[0].listing_path);
  EXPECT_EQ(3u, reading.entries[1].record);
}

// A missing file and a missing directory on the way to it give different messages. FOLDER and FIFO
// exist but are refused because of their type.
TEST_F(DirListFile, NamesTheFileItCannotRead) {
  WriteFile("SHORT.LST", Record("C:\\DIR1") + "x");
  MakeDirectory("FOLDER");
  // A plain blocking open of a FIFO for reading waits until someone opens it for writing; nobody
  // does here, so such an open would hang the test.
  ASSERT_EQ(0, mkfifo(Path("FIFO").c_str(), 0600));
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"SHORT.LST", "97 bytes, not a whole number of 96-byte records"},
      {"MISSING.LST", "File not found"},
      {"NODIR/DIR.LST", "Path not found"},
      {"FOLDER", "not a regular file"},
      {"FIFO", "not a regular file"},  // opened without waiting for a writer
  };
  for (const auto& [name, error] : cases) {
    const DirListReading reading = ReadDirList(PosixFileCalls(), Path(name), Environment());
    EXPECT_EQ(Path(name) + ": " + error, reading.error);
    EXPECT_TRUE(reading.entries.empty());
  }
}

}  // namespace
}  // namespace dabrin
