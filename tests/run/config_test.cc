/*
 * Checks, on real files in a scratch directory, how the listing's name is read from dabrin.cfg and
 * how a file that the run needs is looked for. ReadListingPath gives the first line or throws a
 * FileError. RequireFile returns true and leaves the screen as it was, or draws the missing file
 * screen and returns false.
 */
#include "run/dialogue/required_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/config_file.h"
#include "files/file_error.h"
#include "support/scratch_files.h"

namespace dabrin {
namespace {

struct FirstLineCase {
  const char* name;
  // A std::string, since the case with a NUL byte has to carry its length of 7; taken from the
  // bare literal it would end after "DI".
  std::string bytes;
  std::string listing_path;
};

TEST(ReadListingPathTest, TakesTheFirstLineByTheListingsLineRules) {
  // A carriage return ends the line, with or without a line feed after it. A line feed alone does
  // not, so "DIR1\nDIR2\n" is one name of ten bytes.
  const FirstLineCase cases[] = {
      {"one line", "DIR1\r\n", "DIR1"},
      {"later lines ignored", "DIR1\r\nDIR2\r\n", "DIR1"},
      {"no line end", "/srv/pcb/DIR1", "/srv/pcb/DIR1"},
      {"blanks kept", "  DIR1  \r\n", "  DIR1  "},
      {"bare line feeds belong to the line", "DIR1\nDIR2\n", "DIR1\nDIR2\n"},
      {"lone carriage return", "DIR1\rDIR2\r", "DIR1"},
      {"NUL bytes dropped", std::string("DI\0R1\r\n", 7), "DIR1"},
      {"end-of-file mark ends it", "DIR1\x1a\r\nDIR2", "DIR1"},
      {"empty first line", "\r\nDIR1\r\n", ""},
      {"case kept", "Dir1.Lst\r\n", "Dir1.Lst"},
  };
  ScopedTempDir dir;
  for (const FirstLineCase& c : cases) {
    WriteFileBytes(dir / "dabrin.cfg", c.bytes);
    EXPECT_EQ(c.listing_path, ReadListingPath(PosixFileCalls(), (dir / "dabrin.cfg").string()))
        << c.name;
  }
}

TEST(ReadListingPathTest, AFileWithoutAFirstLineIsInputPastEndOfFile) {
  ScopedTempDir dir;
  // No bytes, an end-of-file mark at the start, and NUL bytes that are all dropped. An empty line
  // differs: "\r\n" gives an empty name and no error. The literal is split after \x1a because the
  // D would be read as part of the escape.
  for (const std::string& bytes : {std::string(),
                                   std::string("\x1a"
                                               "DIR1\r\n"),
                                   std::string(3, '\0')}) {
    WriteFileBytes(dir / "dabrin.cfg", bytes);
    try {
      ReadListingPath(PosixFileCalls(), (dir / "dabrin.cfg").string());
      ADD_FAILURE() << "no error for " << testing::PrintToString(bytes);
    } catch (const FileError& error) {
      EXPECT_EQ(kCodeInputPastEndOfFile, error.code());
      EXPECT_NE(std::string::npos, error.place().find("dabrin.cfg")) << error.place();
    }
  }
}

TEST(RequireFileTest, APresentFileLeavesTheScreenAlone) {
  ScopedTempDir dir;
  WriteFileBytes(dir / "DIR1", "x\r\n");
  Screen screen;
  FileOperations files(PosixFileCalls());
  EXPECT_TRUE(RequireFile(files, (dir / "DIR1").string(), screen));
  for (int row = 1; row <= kScreenRows; ++row)
    EXPECT_EQ("", screen.RowText(row));
}

TEST(RequireFileTest, AMissingFileOrADirectoryShowsTheMissingFileScreen) {
  ScopedTempDir dir;
  std::filesystem::create_directory(dir / "DIR1");
  // DIR1 is a directory, DIR2 does not exist, and the last name is empty and stays so, not joined
  // to the scratch directory.
  for (const std::string& name : {std::string("DIR1"), std::string("DIR2"), std::string()}) {
    const std::string path = name.empty() ? name : (dir / name).string();
    Screen screen;
    FileOperations files(PosixFileCalls());
    EXPECT_FALSE(RequireFile(files, path, screen)) << name;
    // The title starts in column 30, so 29 characters are skipped.
    EXPECT_EQ("Required File Missing!", screen.RowText(8).substr(29));
    const std::string expected = "Unable to Locate " + path + " - File Not Found!";
    EXPECT_NE(std::string::npos, screen.RowText(10).find(expected)) << screen.RowText(10);
  }
}

}  // namespace
}  // namespace dabrin
