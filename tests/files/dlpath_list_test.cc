/*
 * Feeds byte strings to ParseDownloadPaths and compares the entries it gives back with a table.
 * Each entry has a line number and either a path or an error. The test writes no file, and the
 * name passed beside the bytes shows up in the error texts.
 */
#include "files/dlpath_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dabrin {
namespace {

using namespace std::string_literals;

struct ExpectedPath {
  // Counted from 1 with the blank lines included.
  std::size_t line;
  std::string path;
  std::string error = {};
};

TEST(DownloadPaths, ReadsOnePathALine) {
  const struct {
    const char* what;
    // A std::string, so that the case with a NUL byte can keep what follows it through the s
    // suffix.
    std::string bytes;
    std::vector<ExpectedPath> paths;
  } cases[] = {
      {"empty", "", {}},
      {"CR LF line ends",
       "C:\\PCB\\DL1\r\nD:\\CDROM\\DL2\r\n",
       {{1, "C:\\PCB\\DL1"}, {2, "D:\\CDROM\\DL2"}}},
      {"bare LF line ends, and none after the last",
       "C:\\DL1\nC:\\DL2\r\nC:\\DL3",
       {{1, "C:\\DL1"}, {2, "C:\\DL2"}, {3, "C:\\DL3"}}},
      {"blank lines skipped, numbers kept",
       "\r\nC:\\DL1\r\n   \r\n\nC:\\DL5\r\n",
       {{2, "C:\\DL1"}, {5, "C:\\DL5"}}},
      {"trailing blanks trimmed, leading ones kept",
       "C:\\DL1   \r\n  C:\\DL2 \n",
       {{1, "C:\\DL1"}, {2, "  C:\\DL2"}}},
      {"byte 26 ends the file",
       "C:\\DL1\r\n\x1A"
       "C:\\OLD\r\n",
       {{1, "C:\\DL1"}}},
      {"code page 437 letters are no bad bytes", "C:\\\x8E\x99\r\n", {{1, "C:\\\x8E\x99"}}},
      {"a control byte fails its line alone",
       "C:\\DL1\r\nC:\\D\0L2\r\nC:\\DL\r3\r\nC:\\DL4\r\n"s,
       {{1, "C:\\DL1"},
        {2, "", "DLPATH.LST: line 2 holds the control byte 0x00"},
        {3, "", "DLPATH.LST: line 3 holds the control byte 0x0D"},
        {4, "C:\\DL4"}}},
  };
  for (const auto& parse_case : cases) {
    SCOPED_TRACE(parse_case.what);
    const DownloadPathsReading reading = ParseDownloadPaths(parse_case.bytes, "DLPATH.LST");
    // A bad line is reported in its own entry and leaves this error empty.
    EXPECT_EQ("", reading.error);
    // Ends the test on a different count, since the loop indexes both vectors with one i.
    ASSERT_EQ(parse_case.paths.size(), reading.paths.size());
    for (std::size_t i = 0; i < reading.paths.size(); ++i) {
      EXPECT_EQ(parse_case.paths[i].line, reading.paths[i].line);
      EXPECT_EQ(parse_case.paths[i].path, reading.paths[i].path);
      EXPECT_EQ(parse_case.paths[i].error, reading.paths[i].error);
    }
  }
}

}  // namespace
}  // namespace dabrin
