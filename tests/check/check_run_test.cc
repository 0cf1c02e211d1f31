// The check of a board's listings against its download directories, in
// process on the fake file calls: what it reports, where it looks, and that
// it changes nothing.

#include "check/check_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "check/zip_bytes.h"
#include "listing/byte_stream.h"
#include "support/board_files.h"
#include "support/fake_clock.h"
#include "support/fake_file_calls.h"
#include "support/string_output.h"

namespace dabrin {
namespace {

const std::string kCnames = "c/PCB/CNAMES.@@@";
const std::string kDir1 = "c/PCB/MAIN/DIR1";
const std::string kUpload = "c/PCB/MAIN/UPLOAD";

std::optional<std::string> NoEnvironment(const std::string&) {
  return std::nullopt;
}

// The fake file calls, counting the scans of each directory and the reads
// of each file at an offset, and failing those of one file.
class CountingFileCalls : public FakeFileCalls {
 public:
  int ListDirectory(const std::string& directory, std::vector<std::string>& names) override {
    ++scans[directory];
    return FakeFileCalls::ListDirectory(directory, names);
  }
  int Status(const std::string& name, bool follow_links, FileStatus& status) override {
    if (follow_links && loops.contains(name)) return ELOOP;
    return FakeFileCalls::Status(name, follow_links, status);
  }
  int OpenForReading(const std::string& name, int& fd) override {
    const int error = FakeFileCalls::OpenForReading(name, fd);
    if (error == 0) opened[fd] = name;
    return error;
  }
  int ReadAt(int fd, std::uint64_t offset, char* buffer, std::size_t size,
             std::size_t& count) override {
    ++reads_at[opened[fd]];
    if (opened[fd] == failing_reads) return EIO;
    return FakeFileCalls::ReadAt(fd, offset, buffer, size, count);
  }

  std::map<std::string, int> scans;
  std::map<std::string, int> reads_at;
  std::string failing_reads;
  std::set<std::string> loops;  // links that lead back to themselves

 private:
  std::map<int, std::string> opened;
};

std::string Archive(int year, int month, int day) {
  return LibzipArchive({{"README.TXT", year, month, day}});
}

// Drive C: in the folder "c": one conference, MAIN, whose DLPATH.LST names
// the download directories ONE and TWO, and whose DIR.LST names DIR1.
class CheckBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* directory : {"c", "c/PCB", "c/PCB/MAIN", "c/FILES", "c/FILES/ONE",
                                  "c/FILES/TWO", "c/FILES/ONE/FOLDER.ZIP"})
      files_.MakeDirectory(directory);
    files_.Write(kCnames, CnamesFile({{"Main", "C:\\PCB\\MAIN\\UPLOAD", "",
                                       "C:\\PCB\\MAIN\\DIR.LST", "C:\\PCB\\MAIN\\DLPATH.LST"}}));
    files_.Write("c/PCB/MAIN/DIR.LST", DirListRecord("C:\\PCB\\MAIN\\DIR1", "C:\\FILES\\TWO"));
    files_.Write("c/PCB/MAIN/DLPATH.LST", "C:\\FILES\\ONE\r\nC:\\FILES\\TWO\\\r\n");
    run_.check = true;
    run_.drives = {{'C', "c"}};
    run_.cnames = {kCnames};
  }

  // An archive of one member dated `date` (MM-DD-YY, 19YY) in the download
  // directory, and its size.
  std::uint64_t PutArchive(const std::string& path, const std::string& date) {
    const std::string bytes = Archive(1900 + std::stoi(date.substr(6, 2)),
                                      std::stoi(date.substr(0, 2)), std::stoi(date.substr(3, 2)));
    files_.Write(path, bytes);
    return bytes.size();
  }

  int Check() {
    StringOutput diff;
    const UnattendedOutput output{report_, errors_, diff, nullptr};
    return RunCheck(run_, waits_, output, files_, NoEnvironment);
  }

  std::vector<std::string> ReportLines() const {
    std::vector<std::string> lines;
    std::istringstream in(report_.str());
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  CountingFileCalls files_;
  UnattendedRun run_;
  FakeHost waits_;
  StringOutput report_;
  StringOutput errors_;
};

// Every finding of each kind, each listing's in its order, then the count;
// nothing on the board changes, and nothing is added to it.
TEST_F(CheckBoard, ReportsEachFindingOfEachListingAndTheirCount) {
  const std::uint64_t a = PutArchive("c/FILES/ONE/A.ZIP", "06-30-93");
  PutArchive("c/FILES/TWO/A.ZIP", "01-01-85");
  const std::uint64_t newer = PutArchive("c/FILES/TWO/Newer.zip", "05-02-93");
  const std::uint64_t size = PutArchive("c/FILES/TWO/SIZE.ZIP", "06-30-93");
  files_.Write("c/FILES/ONE/BAD.ZIP", "no archive at all");
  const std::uint64_t unreadable = PutArchive("c/FILES/ONE/EIO.ZIP", "06-30-93");
  files_.failing_reads = "c/FILES/ONE/EIO.ZIP";
  files_.Write("c/FILES/ONE/LOOP.ZIP", "a link to itself");
  files_.loops = {"c/FILES/ONE/LOOP.ZIP"};
  const std::string diz_only = LibzipArchive({{"FILE_ID.DIZ", 2001, 1, 1}});
  files_.Write("c/FILES/ONE/DIZ.ZIP", diz_only);
  files_.Write(kDir1, "  The main area's files\r\n" +
                          EntryLine("A.ZIP", a, "06-30-93", "Found first in ONE") +
                          EntryLine("NEWER.ZIP", newer, "06/30/93", "Dated after its archive") +
                          EntryLine("GONE.ZIP", 1000, "06-30-93", "Deleted from the disk") +
                          EntryLine("AWAY.ZIP", 1000, "OFF-LINE", "Not on line") +
                          EntryLine("SIZE.ZIP", size + 1, "06-30-93", "Of another size") +
                          EntryLine("BAD.ZIP", 17, "06-30-93", "Not an archive") +
                          EntryLine("EIO.ZIP", unreadable, "06-30-93", "On a failing disk") +
                          EntryLine("FOLDER.ZIP", 0, "06-30-93", "A folder") +
                          EntryLine("LOOP.ZIP", 1, "06-30-93", "A symlink loop") +
                          EntryLine("DIZ.ZIP", diz_only.size(), "06-30-93", "Only FILE_ID.DIZ") +
                          EntryLine("A.ZIP", a, "06-30-93", "Listed twice"));
  files_.Write(kUpload, EntryLine("a.ZIP", a, "06-30-93", "Uploaded again"));
  const std::set<std::string> names = files_.Names();
  std::map<std::string, std::string> contents;
  for (const std::string& name : names)
    contents[name] = files_.Contents(name);

  EXPECT_EQ(1, Check());
  const std::string hides = "C:\\FILES\\ONE\\A.ZIP hides C:\\FILES\\TWO\\A.ZIP";
  EXPECT_EQ(
      (std::vector<std::string>{
          kDir1 + ": A.ZIP: " + hides,
          kDir1 + ": A.ZIP: also in " + kUpload,
          kDir1 + ": NEWER.ZIP: archive's newest member 05-02-93, date column 06/30/93 " +
              "(C:\\FILES\\TWO\\NEWER.ZIP, c/FILES/TWO/Newer.zip)",
          kDir1 + ": GONE.ZIP: missing",
          kDir1 + ": SIZE.ZIP: size " + std::to_string(size + 1) + " in the listing, " +
              std::to_string(size) + " on disk (C:\\FILES\\TWO\\SIZE.ZIP, c/FILES/TWO/SIZE.ZIP)",
          kDir1 + ": BAD.ZIP: cannot read the archive: not a ZIP archive " +
              "(C:\\FILES\\ONE\\BAD.ZIP, c/FILES/ONE/BAD.ZIP)",
          kDir1 + ": EIO.ZIP: cannot read the archive: Device I/O error " +
              "(C:\\FILES\\ONE\\EIO.ZIP, c/FILES/ONE/EIO.ZIP)",
          kDir1 + ": FOLDER.ZIP: not a regular file",
          kDir1 + ": LOOP.ZIP: a symlink loop (C:\\FILES\\ONE\\LOOP.ZIP, c/FILES/ONE/LOOP.ZIP)",
          kDir1 + ": A.ZIP: " + hides,
          kDir1 + ": A.ZIP: also in " + kDir1,
          kDir1 + ": A.ZIP: also in " + kUpload,
          kUpload + ": a.ZIP: " + hides,
          kUpload + ": a.ZIP: also in " + kDir1,
          "2 listings: 2 checked, 0 failed; 12 ZIP entries, 14 findings",
      }),
      ReportLines());
  EXPECT_EQ("", errors_.str());
  // Each archive found is read through the file calls, its central directory
  // in one read for each entry of its name (A.ZIP has three); BAD.ZIP is too
  // short to hold a central directory at all.
  EXPECT_EQ((std::map<std::string, int>{{"c/FILES/ONE/A.ZIP", 3},
                                        {"c/FILES/ONE/DIZ.ZIP", 1},
                                        {"c/FILES/ONE/EIO.ZIP", 1},
                                        {"c/FILES/TWO/Newer.zip", 1},
                                        {"c/FILES/TWO/SIZE.ZIP", 1}}),
            files_.reads_at);
  EXPECT_EQ(names, files_.Names());
  for (const std::string& name : names)
    EXPECT_EQ(contents[name], files_.Contents(name)) << name;
}

TEST_F(CheckBoard, ABoardWithoutFindingsEndsWithStatusZeroAndOnlyTheCountOrNothingIfQuiet) {
  const std::uint64_t a = PutArchive("c/FILES/ONE/A.ZIP", "06-30-93");
  files_.Write(kDir1, EntryLine("A.ZIP", a, "06-30-93", "Fine"));
  files_.Write(kUpload, "");
  EXPECT_EQ(0, Check());
  EXPECT_EQ("2 listings: 2 checked, 0 failed; 1 ZIP entry, 0 findings\n", report_.str());

  report_ = StringOutput();
  run_.quiet = true;
  EXPECT_EQ(0, Check());
  EXPECT_EQ("", report_.str());
  files_.Write(kUpload, EntryLine("GONE.ZIP", 1, "06-30-93", "Missing"));
  EXPECT_EQ(1, Check());
  EXPECT_EQ(kUpload + ": GONE.ZIP: missing\n", report_.str());
  EXPECT_EQ("", errors_.str());
}

// With --days, the date column is compared as that run would leave it: the
// revision note's date, not the one the listing holds now.
TEST_F(CheckBoard, WithDaysTheDateColumnIsTheOneThatRunWouldLeave) {
  const std::uint64_t a = PutArchive("c/FILES/ONE/A.ZIP", "05-02-93");
  files_.Write(kDir1, EntryLine("A.ZIP", a, "06-30-93", "Tool (last revised: 05/02/93)"));
  files_.Write(kUpload, "");
  const struct {
    int days;
    std::vector<std::string> lines;
  } cases[] = {
      {0,
       {kDir1 + ": A.ZIP: archive's newest member 05-02-93, date column 06-30-93 " +
        "(C:\\FILES\\ONE\\A.ZIP, c/FILES/ONE/A.ZIP)"}},
      {14, {}},
  };
  for (const auto& days_case : cases) {
    SCOPED_TRACE(days_case.days);
    report_ = StringOutput();
    run_.days = static_cast<std::int16_t>(days_case.days);
    std::vector<std::string> expected = days_case.lines;
    expected.push_back(std::string("2 listings: 2 checked, 0 failed; 1 ZIP entry, ") +
                       (expected.empty() ? "0 findings" : "1 finding"));
    EXPECT_EQ(days_case.lines.empty() ? 0 : 1, Check());
    EXPECT_EQ(expected, ReportLines());
  }
}

TEST_F(CheckBoard, TheMembersGivenAreLeftOutOfTheArchivesDate) {
  const std::string archive =
      LibzipArchive({{"PROGRAM.EXE", 1993, 6, 30}, {"BBS/Readme.New", 1996, 1, 1}});
  files_.Write("c/FILES/ONE/A.ZIP", archive);
  files_.Write(kDir1, EntryLine("A.ZIP", archive.size(), "06-30-93", "Tool"));
  files_.Write(kUpload, "");
  EXPECT_EQ(1, Check());
  EXPECT_EQ(kDir1 + ": A.ZIP: archive's newest member 01-01-96, date column 06-30-93 " +
                "(C:\\FILES\\ONE\\A.ZIP, c/FILES/ONE/A.ZIP)",
            ReportLines().front());
  report_ = StringOutput();
  run_.ignore_members = {"README.NEW"};
  EXPECT_EQ(0, Check());
  EXPECT_EQ(1u, ReportLines().size());
}

// Without CNAMES.@@@, a listing's files are looked for in its DIR.LST
// record's download path, also when the listing is named on the command line.
TEST_F(CheckBoard, WithoutCnamesTheDirListRecordsDownloadPathIsSearched) {
  PutArchive("c/FILES/ONE/A.ZIP", "06-30-93");
  const std::uint64_t a = PutArchive("c/FILES/TWO/A.ZIP", "01-01-85");
  files_.Write(kDir1, EntryLine("A.ZIP", a, "01-01-85", "In TWO"));
  run_.cnames.clear();
  run_.dir_lists = {"c/PCB/MAIN/DIR.LST"};
  run_.listings = {kDir1};
  EXPECT_EQ(0, Check());
  EXPECT_EQ("1 listing: 1 checked, 0 failed; 1 ZIP entry, 0 findings\n", report_.str());
  EXPECT_EQ("", errors_.str());
}

// A listing whose download directories cannot be known fails alone, saying
// why; so does one that cannot be read. Either is a check not made: status 2.
TEST_F(CheckBoard, AListingWhoseDirectoriesOrFileCannotBeHadFailsAlone) {
  const std::string no_directory =
      "no download directory is known for it: give the DIR.LST file that names it "
      "(--dir-list) or its conference's CNAMES.@@@ file (--cnames)";
  const struct {
    const char* what;
    std::string dlpath_list;  // DLPATH.LST's contents, or "-" for none
    std::string error;
  } cases[] = {
      {"a DLPATH.LST that is missing", "-",
       "conference 0 (Main): DLPATH.LST C:\\PCB\\MAIN\\DLPATH.LST: no DLPATH.LST in "
       "c/PCB/MAIN"},
      {"a line with a control byte", "C:\\FILES\\ONE\r\nC:\\FI\x1BLES\r\n",
       "c/PCB/MAIN/DLPATH.LST: line 2 holds the control byte 0x1B"},
      {"no line", "\r\n\r\n", "c/PCB/MAIN/DLPATH.LST: names no download directory"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.what);
    files_ = CountingFileCalls();
    SetUp();
    report_ = StringOutput();
    errors_ = StringOutput();
    if (bad.dlpath_list == "-") {
      files_.Unlink("c/PCB/MAIN/DLPATH.LST");
    } else {
      files_.Write("c/PCB/MAIN/DLPATH.LST", bad.dlpath_list);
    }
    for (const std::string& listing : {std::string("DIR9"), kDir1, kUpload})
      files_.Write(listing, EntryLine("A.ZIP", 1, "06-30-93", "Somewhere"));
    run_.listings = {"DIR9", "DIR8"};
    EXPECT_EQ(2, Check());
    EXPECT_EQ(
        "dabrin: DIR8: File not found while opening it\n"
        "dabrin: DIR9: " +
            no_directory + "\ndabrin: " + kDir1 + ": " + bad.error + "\ndabrin: " + kUpload + ": " +
            bad.error + "\n",
        errors_.str());
    EXPECT_EQ("4 listings: 0 checked, 4 failed; 0 ZIP entries, 0 findings\n", report_.str());
  }
}

// Listings missing one after another are one line, as in a run; the
// listings checked after them are reported as ever.
TEST_F(CheckBoard, ListingsMissingInARowAreOneLine) {
  files_.Write(kDir1, EntryLine("GONE.ZIP", 1000, "06-30-93", "Deleted from the disk"));
  files_.Write(kUpload, "");
  run_.listings = {"M1", "M2", "M3"};
  EXPECT_EQ(2, Check());
  EXPECT_EQ("dabrin: M1: File not found while opening it; the same for M2 and M3\n", errors_.str());
  EXPECT_EQ((std::vector<std::string>{kDir1 + ": GONE.ZIP: missing",
                                      "5 listings: 2 checked, 3 failed; 1 ZIP entry, 1 finding"}),
            ReportLines());
}

// A download directory that is not there is told once, however many
// conferences name it; every listing is still checked against the
// directories that are there, and an entry that could only be in one that
// is not is not checked. Once the directory is there, its files are.
TEST_F(CheckBoard, GoesOnPastADirectoryThatIsNotThere) {
  files_.MakeDirectory("c/PCB/GAMES");
  files_.Write(
      kCnames,
      CnamesFile({{"Main", "C:\\PCB\\MAIN\\UPLOAD", "", "C:\\PCB\\MAIN\\DIR.LST",
                   "C:\\PCB\\MAIN\\DLPATH.LST"},
                  {"Games", "C:\\PCB\\GAMES\\UPLOAD", "", "", "C:\\PCB\\GAMES\\DLPATH.LST"}}));
  files_.Write("c/PCB/MAIN/DLPATH.LST",
               "C:\\FILES\\ONE\r\nC:\\FILES\\NONE\\\r\nD:\\CDROM\r\nC:\\PCB\\MAIN\\DIR.LST\r\n"
               "C:\\FILES\\TWO\r\n");
  files_.Write("c/PCB/GAMES/DLPATH.LST", "c:\\files\\none\\\r\nC:\\FILES\\TWO\r\n");
  const std::uint64_t a = PutArchive("c/FILES/ONE/A.ZIP", "06-30-93");
  const std::uint64_t b = PutArchive("c/FILES/TWO/B.ZIP", "06-30-93");
  files_.Write(kDir1, EntryLine("A.ZIP", a + 1, "06-30-93", "In ONE, of another size") +
                          EntryLine("B.ZIP", b, "06-30-93", "In TWO, after those not there") +
                          EntryLine("GONE.ZIP", 1, "06-30-93", "Only where no one can look") +
                          EntryLine("AWAY.ZIP", 1, "OFF-LINE", "Not on line"));
  files_.Write(kUpload, "");
  files_.Write("c/PCB/GAMES/UPLOAD", EntryLine("GAME.ZIP", 1, "06-30-93", "Not there"));
  const std::string main_list = "c/PCB/MAIN/DLPATH.LST line ";
  const std::string away = "C:\\FILES\\NONE\\, D:\\CDROM, C:\\PCB\\MAIN\\DIR.LST are not there";
  EXPECT_EQ(2, Check());
  EXPECT_EQ(
      "dabrin: " + main_list + "2: C:\\FILES\\NONE\\ is not there (no NONE in c/FILES); its " +
          "files count as not found\n" + "dabrin: " + main_list +
          "3: D:\\CDROM is not there (drive D: is not mapped (--drive=D:DIR)); its files count "
          "as not found\n" +
          "dabrin: " + main_list +
          "4: C:\\PCB\\MAIN\\DIR.LST is not there (cannot scan the download directory "
          "c/PCB/MAIN/DIR.LST: No such file or directory); its files count as not found\n",
      errors_.str());
  const std::string a_size = kDir1 + ": A.ZIP: size " + std::to_string(a + 1) +
                             " in the listing, " + std::to_string(a) +
                             " on disk (C:\\FILES\\ONE\\A.ZIP, c/FILES/ONE/A.ZIP)";
  EXPECT_EQ((std::vector<std::string>{
                a_size,
                kDir1 + ": GONE.ZIP: not checked: " + away,
                "c/PCB/GAMES/UPLOAD: GAME.ZIP: not checked: c:\\files\\none\\ is not there",
                "3 listings: 3 checked, 0 failed; 5 ZIP entries, 1 finding, 2 not checked; 3 "
                "directories not there",
            }),
            ReportLines());

  files_.MakeDirectory("c/FILES/NONE");
  files_.Write("c/PCB/MAIN/DLPATH.LST",
               "C:\\FILES\\ONE\r\nC:\\FILES\\NONE\\\r\nC:\\FILES\\TWO\r\n");
  files_.Write("c/FILES/NONE/GONE.ZIP", Archive(1993, 6, 30));
  report_ = StringOutput();
  errors_ = StringOutput();
  EXPECT_EQ(1, Check());
  EXPECT_EQ("", errors_.str());
  EXPECT_EQ((std::vector<std::string>{
                a_size,
                kDir1 + ": GONE.ZIP: size 1 in the listing, " +
                    std::to_string(Archive(1993, 6, 30).size()) +
                    " on disk (C:\\FILES\\NONE\\GONE.ZIP, c/FILES/NONE/GONE.ZIP)",
                "c/PCB/GAMES/UPLOAD: GAME.ZIP: missing",
                "3 listings: 3 checked, 0 failed; 5 ZIP entries, 3 findings",
            }),
            ReportLines());
}

// A file of a download directory that no listing searching the directory
// names is in no listing: names compared blind to case, the entries of
// other files than ZIP archives counted, a directory that two conferences
// share counted once with the names of both, the patterns given left out.
// A listing that cannot be read may offer any file of its directories.
TEST_F(CheckBoard, FindsTheFilesInNoListing) {
  files_.MakeDirectory("c/PCB/GAMES");
  files_.MakeDirectory("c/FILES/GAMES");
  files_.MakeDirectory("c/FILES/LOST");
  files_.MakeDirectory("c/PCB/GAMES/GONE");
  files_.Write(kCnames,
               CnamesFile({{"Main", "C:\\PCB\\MAIN\\UPLOAD", "", "C:\\PCB\\MAIN\\DIR.LST",
                            "C:\\PCB\\MAIN\\DLPATH.LST"},
                           {"Games", "C:\\PCB\\GAMES\\UPLOAD", "", "", "C:\\PCB\\GAMES\\DL.LST"},
                           {"Lost", "C:\\PCB\\GAMES\\GONE", "", "", "C:\\PCB\\GAMES\\LOST.LST"}}));
  files_.Write("c/PCB/GAMES/DL.LST", "C:\\FILES\\GAMES\r\nC:\\FILES\\TWO\r\n");
  files_.Write("c/PCB/GAMES/LOST.LST", "C:\\FILES\\LOST\r\n");
  const std::uint64_t a = PutArchive("c/FILES/ONE/a.zip", "06-30-93");
  PutArchive("c/FILES/ONE/STRAY.ZIP", "06-30-93");
  files_.Write("c/FILES/ONE/FILES.BBS", "kept on purpose");
  files_.Write("c/FILES/ONE/descript.ion", "kept on purpose");
  files_.Write("c/FILES/ONE/TOOL.ARJ", "an ARJ archive");
  const std::uint64_t game = PutArchive("c/FILES/TWO/GAME.ZIP", "06-30-93");
  PutArchive("c/FILES/TWO/\x1B[2J.ZIP", "06-30-93");
  PutArchive("c/FILES/GAMES/ORPHAN.ZIP", "06-30-93");
  PutArchive("c/FILES/LOST/UNKNOWN.ZIP", "06-30-93");
  files_.Write(kDir1, EntryLine("A.ZIP", a, "06-30-93", "Found blind to case") +
                          "TOOL.ARJ     14  06-30-93  Not a ZIP archive, named all the same\r\n");
  files_.Write(kUpload, "");
  files_.Write("c/PCB/GAMES/UPLOAD", EntryLine("GAME.ZIP", game, "06-30-93", "In TWO, shared"));
  run_.ignore_files = {"files.bbs", "*.ION"};
  EXPECT_EQ(2, Check());
  EXPECT_EQ("dabrin: c/PCB/GAMES/GONE: File not found while opening it\n", errors_.str());
  EXPECT_EQ((std::vector<std::string>{
                "C:\\FILES\\ONE\\STRAY.ZIP: in no listing (c/FILES/ONE/STRAY.ZIP)",
                "C:\\FILES\\TWO\\\\033[2J.ZIP: in no listing (c/FILES/TWO/\\033[2J.ZIP)",
                "C:\\FILES\\GAMES\\ORPHAN.ZIP: in no listing (c/FILES/GAMES/ORPHAN.ZIP)",
                "4 listings: 3 checked, 1 failed; 2 ZIP entries, 3 findings",
            }),
            ReportLines());
}

// A CNAMES.@@@ of no conference warns, as a DIR.LST of no listing does;
// neither fails the check.
TEST_F(CheckBoard, ABoardFileThatNamesNothingWarns) {
  files_.Write(kCnames, CnamesFile({}));
  files_.Write("c/PCB/MAIN/DIR.LST", "");
  run_.dir_lists = {"c/PCB/MAIN/DIR.LST"};
  EXPECT_EQ(0, Check());
  EXPECT_EQ(
      "dabrin: c/PCB/MAIN/DIR.LST: warning: it names no listing\n"
      "dabrin: " +
          kCnames + ": warning: it names no conference\n",
      errors_.str());
  EXPECT_EQ("0 listings: 0 checked, 0 failed; 0 ZIP entries, 0 findings\n", report_.str());
}

// One scan of each download directory, however many listings and
// conferences search it.
TEST_F(CheckBoard, EachDownloadDirectoryIsScannedOnce) {
  const std::uint64_t a = PutArchive("c/FILES/ONE/A.ZIP", "06-30-93");
  files_.MakeDirectory("c/PCB/GAMES");
  files_.Write(kCnames,
               CnamesFile({{"Main", "C:\\PCB\\MAIN\\UPLOAD", "C:\\PCB\\MAIN\\PRIVUPLD",
                            "C:\\PCB\\MAIN\\DIR.LST", "C:\\PCB\\MAIN\\DLPATH.LST"},
                           {"Games", "C:\\PCB\\GAMES\\UPLOAD", "", "", "C:\\PCB\\GAMES\\DL.LST"}}));
  files_.Write("c/PCB/GAMES/DL.LST", "C:\\FILES\\TWO\r\nc:\\files\\one\r\n");
  for (const std::string& listing :
       {kDir1, kUpload, std::string("c/PCB/MAIN/PRIVUPLD"), std::string("c/PCB/GAMES/UPLOAD")})
    files_.Write(listing, EntryLine("A.ZIP", a, "06-30-93", "Found"));
  EXPECT_EQ(1, Check());
  EXPECT_EQ(1, files_.scans["c/FILES/ONE"]);
  EXPECT_EQ(1, files_.scans["c/FILES/TWO"]);
  EXPECT_EQ("4 listings: 4 checked, 0 failed; 4 ZIP entries, 12 findings", ReportLines().back());
}

TEST_F(CheckBoard, ASignalStopsTheCheckWithItsStatusAndTheCountSoFar) {
  const std::uint64_t a = PutArchive("c/FILES/ONE/A.ZIP", "06-30-93");
  files_.Write(kDir1, EntryLine("A.ZIP", a, "06-30-93", "Found"));
  files_.Write(kUpload, EntryLine("B.ZIP", a, "06-30-93", "Missing"));
  for (int check = 1;; ++check) {
    SCOPED_TRACE(check);
    report_ = StringOutput();
    waits_ = FakeHost();
    waits_.StopAtCheck(check);
    const int status = Check();
    if (status != 128 + 15) {
      EXPECT_EQ(1, status);
      break;
    }
    const std::vector<std::string> lines = ReportLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with("; stopped by signal 15")) << lines.back();
  }
  EXPECT_EQ("2 listings: 2 checked, 0 failed; 2 ZIP entries, 1 finding", ReportLines().back());
}

}  // namespace
}  // namespace dabrin
