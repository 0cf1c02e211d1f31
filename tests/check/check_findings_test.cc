/*
 * Checks the finding lines that CheckListing gives for a listing, and the file lookup of
 * DownloadIndex. A findings test describes the download directories to a DownloadIndex, adds its
 * listings to a ListedNames under the names the lines will show, and supplies archive bytes
 * through ArchivesInMemory. The listings are added before CheckListing runs, since lines about
 * repeated names draw on the whole board. ArchivesInMemory also records the paths asked for, which
 * shows when an archive was not read.
 */
#include "check/check_findings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "check/zip_bytes.h"

namespace dabrin {
namespace {

// The archives of the test's download directories, by path, each read as
// the check reads a file: through ReadNewestMemberDate.
class ArchivesInMemory : public ArchiveDates {
 public:
  explicit ArchivesInMemory(std::map<std::string, std::string> archives)
      : archives_(std::move(archives)) {}

  ArchiveDateReading NewestMemberDate(const FoundFile& file) override {
    // Recorded before the lookup, so a request for an archive the test did not supply is noted
    // too; at() then throws std::out_of_range, which fails the test.
    asked_.push_back(file.path);
    MemoryArchive archive(archives_.at(file.path));
    return ReadNewestMemberDate(archive, {});
  }

  const std::vector<std::string>& asked() const { return asked_; }

 private:
  std::map<std::string, std::string> archives_;
  std::vector<std::string> asked_;
};

// ARJ.DOC is the older member, so 06-30-93 is the date a listing must show to have no date
// finding.
const std::string kArj = LibzipArchive({{"ARJ.EXE", 1993, 6, 30}, {"ARJ.DOC", 1993, 6, 1}});

// The listing's entries; each archive of the directory is kArj, 1000 bytes.
struct FindingsCase {
  const char* what;
  std::vector<ListedZip> entries;
  std::vector<std::string> findings;
  // The size compared is this one and not the length of the archive bytes, so 1000 holds whatever
  // length kArj has. A third value of false makes the file something other than a regular file.
  std::vector<DirectoryFile> files = {{"ARJ241A.ZIP", 1000}};
  std::map<std::string, std::string> archives = {{"/dl/ARJ241A.ZIP", kArj}};
};

TEST(CheckFindings, FindsWhatIsWrongWithEachEntry) {
  // The rows also fix which findings leave out others. A file that is not regular gets that one
  // line, with 4096 against 1000 bytes not mentioned. An OFF-LINE file that is present has its
  // size compared but not its date. A name repeated within its listing is reported at the later
  // entry, after that entry's size and date lines. Bytes outside printable ASCII become three
  // octal digits: 0x82 is 2*64 + 0*8 + 2, shown as \202.
  const std::vector<FindingsCase> cases = {
      {"present, of its size and date", {{"ARJ241A.ZIP", 1000, "06-30-93"}}, {}},
      {"found whatever the case of its name", {{"arj241a.zip", 1000, "06-30-93"}}, {}},
      {"the same day in another form", {{"ARJ241A.ZIP", 1000, "06/30/93"}}, {}},
      {"no size in the listing: none compared", {{"ARJ241A.ZIP", std::nullopt, "06-30-93"}}, {}},
      {"missing", {{"LHA255B.ZIP", 70117, "01-15-94"}}, {"DIR1: LHA255B.ZIP: missing"}},
      {"missing but marked not on line",
       {{"A.ZIP", 1, "ARCHIVE "},
        {"B.ZIP", 1, "CD-ROM  "},
        {"C.ZIP", 1, "DELETE"},
        {"D.ZIP", 1, "DELETED "},
        {"E.ZIP", 1, "OFF-LINE"},
        {"F.ZIP", 1, "==-==-=="}},
       {}},
      {"a mark is a whole word in capitals",
       {{"A.ZIP", 1, "deleted "}, {"B.ZIP", 1, "DELETEDX"}},
       {"DIR1: A.ZIP: missing", "DIR1: B.ZIP: missing"}},
      {"not a regular file",
       {{"ARJ241A.ZIP", 1000, "06-30-93"}},
       {"DIR1: ARJ241A.ZIP: not a regular file"},
       {{"ARJ241A.ZIP", 4096, false}}},
      {"another size",
       {{"ARJ241A.ZIP", 243201, "06-30-93"}},
       {"DIR1: ARJ241A.ZIP: size 243201 in the listing, 1000 on disk (U:\\DL1\\ARJ241A.ZIP, "
        "/dl/ARJ241A.ZIP)"}},
      {"the archive's newest member of another day",
       {{"ARJ241A.ZIP", 1000, "07-04-93"}},
       {"DIR1: ARJ241A.ZIP: archive's newest member 06-30-93, date column 07-04-93 "
        "(U:\\DL1\\ARJ241A.ZIP, /dl/ARJ241A.ZIP)"}},
      {"a date column that is no date",
       {{"ARJ241A.ZIP", 1000, "        "}, {"ARJ241A.ZIP", 1000, "xx-yy-zz"}},
       {"DIR1: ARJ241A.ZIP: archive's newest member 06-30-93, date column blank "
        "(U:\\DL1\\ARJ241A.ZIP, /dl/ARJ241A.ZIP)",
        "DIR1: ARJ241A.ZIP: archive's newest member 06-30-93, date column xx-yy-zz "
        "(U:\\DL1\\ARJ241A.ZIP, /dl/ARJ241A.ZIP)",
        "DIR1: ARJ241A.ZIP: also in DIR1"}},
      {"a present file marked not on line: no date to compare",
       {{"ARJ241A.ZIP", 999, "OFF-LINE"}},
       {"DIR1: ARJ241A.ZIP: size 999 in the listing, 1000 on disk (U:\\DL1\\ARJ241A.ZIP, "
        "/dl/ARJ241A.ZIP)"}},
      {"a newest member only FILE_ID.DIZ",
       {{"ARJ241A.ZIP", 1000, "06-30-93"}},
       {},
       {{"ARJ241A.ZIP", 1000}},
       {{"/dl/ARJ241A.ZIP",
         LibzipArchive({{"ARJ.EXE", 1993, 6, 30}, {"FILE_ID.DIZ", 1996, 1, 1}})}}},
      {"an archive without a dated member",
       {{"ARJ241A.ZIP", 1000, "06-30-93"}},
       {},
       {{"ARJ241A.ZIP", 1000}},
       {{"/dl/ARJ241A.ZIP", LibzipArchive({{"FILE_ID.DIZ", 1996, 1, 1}})}}},
      {"an unreadable archive",
       {{"ARJ241A.ZIP", 1000, "06-30-93"}},
       {"DIR1: ARJ241A.ZIP: cannot read the archive: not a ZIP archive (U:\\DL1\\ARJ241A.ZIP, "
        "/dl/ARJ241A.ZIP)"},
       {{"ARJ241A.ZIP", 1000}},
       {{"/dl/ARJ241A.ZIP", "MZ, a DOS program"}}},
      {"every finding of one entry, in order",
       {{"ARJ241A.ZIP", 5, "01-01-94"}, {"ARJ241A.ZIP", 5, "01-01-94"}},
       {"DIR1: ARJ241A.ZIP: size 5 in the listing, 1000 on disk (U:\\DL1\\ARJ241A.ZIP, "
        "/dl/ARJ241A.ZIP)",
        "DIR1: ARJ241A.ZIP: archive's newest member 06-30-93, date column 01-01-94 "
        "(U:\\DL1\\ARJ241A.ZIP, /dl/ARJ241A.ZIP)",
        "DIR1: ARJ241A.ZIP: size 5 in the listing, 1000 on disk (U:\\DL1\\ARJ241A.ZIP, "
        "/dl/ARJ241A.ZIP)",
        "DIR1: ARJ241A.ZIP: archive's newest member 06-30-93, date column 01-01-94 "
        "(U:\\DL1\\ARJ241A.ZIP, /dl/ARJ241A.ZIP)",
        "DIR1: ARJ241A.ZIP: also in DIR1"}},
      {"bytes that are not printable ASCII shown in octal",
       {{"\x1B[2J.ZIP", 1, "\a6-30-93"}, {"A\a\x82.ZIP", 1, "06-30-93"}},
       {"DIR1: \\033[2J.ZIP: missing", "DIR1: A\\007\\202.ZIP: missing"}},
  };
  for (const FindingsCase& findings_case : cases) {
    SCOPED_TRACE(findings_case.what);
    const DownloadIndex downloads({{"/dl", findings_case.files, "U:\\DL1"}});
    ListedNames board;
    // The listing under test goes on the board too, which is what lets a repeat within it be found
    // as "also in DIR1".
    board.Add("DIR1", findings_case.entries);
    ArchivesInMemory archives(findings_case.archives);
    EXPECT_EQ(findings_case.findings,
              CheckListing("DIR1", findings_case.entries, downloads, board, archives).lines);
  }
}

// Names are matched blind to case, but each line keeps the spelling of its own entry, and the
// other listings come in the order they were added. A DELETED mark keeps ONLY1.ZIP from being
// reported as missing, not from being reported as listed elsewhere.
TEST(CheckFindings, NamesEveryOtherListingThatHoldsAnEntry) {
  const std::vector<ListedZip> dir1 = {{"ARJ241A.ZIP", 1000, "06-30-93"},
                                       {"ONLY1.ZIP", 1, "DELETED"}};
  const std::vector<ListedZip> dir2 = {{"arj241a.zip", 1000, "06-30-93"}};
  const std::vector<ListedZip> upload = {{"ONLY1.ZIP", 1, "DELETED"},
                                         {"ARJ241A.ZIP", 1000, "06-30-93"}};
  ListedNames board;
  board.Add("C:\\PCB\\DIR1", dir1);
  board.Add("C:\\PCB\\DIR2", dir2);
  board.Add("C:\\PCB\\UPLOAD", upload);
  const DownloadIndex downloads({{"/dl", {{"ARJ241A.ZIP", 1000}}}});
  ArchivesInMemory archives({{"/dl/ARJ241A.ZIP", kArj}});
  // The parentheses keep the commas between the braces from splitting the macro's arguments.
  EXPECT_EQ((std::vector<std::string>{"C:\\PCB\\DIR2: arj241a.zip: also in C:\\PCB\\DIR1",
                                      "C:\\PCB\\DIR2: arj241a.zip: also in C:\\PCB\\UPLOAD"}),
            CheckListing("C:\\PCB\\DIR2", dir2, downloads, board, archives).lines);
  EXPECT_EQ((std::vector<std::string>{"C:\\PCB\\DIR1: ARJ241A.ZIP: also in C:\\PCB\\DIR2",
                                      "C:\\PCB\\DIR1: ARJ241A.ZIP: also in C:\\PCB\\UPLOAD",
                                      "C:\\PCB\\DIR1: ONLY1.ZIP: also in C:\\PCB\\UPLOAD"}),
            CheckListing("C:\\PCB\\DIR1", dir1, downloads, board, archives).lines);
}

// An entry not found, where a directory that could hold it is not there, is
// not checked rather than missing; one found in a directory that is there,
// or marked not on line, is as ever.
TEST(CheckFindings, AnEntryOnlyADirectoryNotThereCouldHoldIsNotChecked) {
  const std::vector<ListedZip> entries = {{"ARJ241A.ZIP", 999, "06-30-93"},
                                          {"LHA255B.ZIP", 70117, "01-15-94"},
                                          {"OLD.ZIP", 1, "DELETED"}};
  ListedNames board;
  board.Add("DIR1", entries);
  // The false marks a directory as not there. It has no path, only the DOS name, which the line
  // repeats as spelt, trailing backslash included. One stands before /dl and one behind it, and
  // both are named for LHA255B.ZIP.
  const DownloadIndex downloads({{"", {}, "W:\\ULW\\", false},
                                 {"/dl", {{"ARJ241A.ZIP", 1000}}, "U:\\DL1"},
                                 {"", {}, "V:\\CD", false}});
  ArchivesInMemory archives({{"/dl/ARJ241A.ZIP", kArj}});
  const ListingFindings findings = CheckListing("DIR1", entries, downloads, board, archives);
  EXPECT_EQ((std::vector<std::string>{
                "DIR1: ARJ241A.ZIP: size 999 in the listing, 1000 on disk (U:\\DL1\\ARJ241A.ZIP, "
                "/dl/ARJ241A.ZIP)",
                "DIR1: LHA255B.ZIP: not checked: W:\\ULW\\, V:\\CD are not there",
            }),
            findings.lines);
  // The entry not checked has a line among the findings and is also counted here, so a caller can
  // tell the two apart.
  EXPECT_EQ(1u, findings.not_checked);
}

// PCBoard serves the first directory's file of a name: the copies in later
// directories are hidden, each named once, and the file compared is named.
// A DELETED entry whose file is still there says so, with no size to compare.
TEST(CheckFindings, NamesTheCopiesHiddenAndADeletedEntryStillOnDisk) {
  // The listed 2485 is the size of the hidden copy in /dl, yet it is compared with the 4239 of the
  // copy in /sp.
  const std::vector<ListedZip> entries = {{"HS-PB117.ZIP", 2485, "06-30-93"},
                                          {"14400BPS.ZIP", 0, "DELETED "},
                                          {"ONLY.ZIP", 1000, "06-30-93"}};
  ListedNames board;
  board.Add("DIR1", entries);
  const std::vector<DirectoryFile> dl1 = {{"HS-PB117.ZIP", 2485}, {"14400bps.zip", 2485}};
  // Two directories are given twice. The second mention holds the same file, not a further copy,
  // so HS-PB117.ZIP still gets a single line about hiding.
  const DownloadIndex downloads({{"/sp", {{"HS-PB117.ZIP", 4239}}, "U:\\SPECIAL\\"},
                                 {"/dl", dl1, "U:\\DL1"},
                                 {"/sp", {{"HS-PB117.ZIP", 4239}}, "U:\\SPECIAL\\"},
                                 {"/dl", dl1, "U:\\DL1"},
                                 {"/only", {{"ONLY.ZIP", 1000}}, "U:\\ONLY"}});
  // No bytes are given for the files under /dl: asking for either would throw in ArchivesInMemory.
  ArchivesInMemory archives({{"/sp/HS-PB117.ZIP", kArj}, {"/only/ONLY.ZIP", kArj}});
  EXPECT_EQ((std::vector<std::string>{
                "DIR1: HS-PB117.ZIP: U:\\SPECIAL\\HS-PB117.ZIP hides U:\\DL1\\HS-PB117.ZIP",
                "DIR1: HS-PB117.ZIP: size 2485 in the listing, 4239 on disk "
                "(U:\\SPECIAL\\HS-PB117.ZIP, /sp/HS-PB117.ZIP)",
                "DIR1: 14400BPS.ZIP: marked DELETED, still on disk (U:\\DL1\\14400BPS.ZIP, "
                "/dl/14400bps.zip)",
            }),
            CheckListing("DIR1", entries, downloads, board, archives).lines);
  EXPECT_EQ((std::vector<std::string>{"/sp/HS-PB117.ZIP", "/only/ONLY.ZIP"}), archives.asked());
}

// Only the paths asked for matter here, so the findings are dropped. An entry without a file and
// one that names something other than a regular file must both be settled without opening an
// archive.
TEST(CheckFindings, ReadsTheArchiveOfEachEntryFoundOnly) {
  const std::vector<ListedZip> entries = {{"ARJ241A.ZIP", 1000, "06-30-93"},
                                          {"MISSING.ZIP", 1, "06-30-93"},
                                          {"FOLDER.ZIP", 1, "06-30-93"}};
  ListedNames board;
  board.Add("DIR1", entries);
  const DownloadIndex downloads({{"/dl", {{"ARJ241A.ZIP", 1000}, {"FOLDER.ZIP", 0, false}}}});
  ArchivesInMemory archives({{"/dl/ARJ241A.ZIP", kArj}});
  CheckListing("DIR1", entries, downloads, board, archives);
  EXPECT_EQ(std::vector<std::string>{"/dl/ARJ241A.ZIP"}, archives.asked());
}

TEST(DownloadIndex, FindsAFileAsDosWould) {
  // The sizes 1 to 9 all differ, so a size alone tells which file was found. A directory may end
  // in a slash without doubling it, and an empty one gives the bare name. The literals with \x81
  // are split because B and E are hexadecimal digits and would be taken into the escape.
  const DownloadIndex downloads({
      {"/srv/dl1",
       {{"arj241a.zip", 1}, {"LHA255B.ZIP", 2}, {"Lha255b.zip", 3}, {"lha255b.ZIP", 4}}},
      {"/srv/dl2/", {{"ARJ241A.ZIP", 5}, {"PAK.ZIP", 6}}},
      {"", {{"LOCAL.ZIP", 7}}},
      // As dosemu stores DOS names: "\x82T\x90.ZIP" in UTF-8, and one kept
      // in code page 437 as it is.
      {"/srv/dos",
       {{"\xC3\xA9T\xC3\x89.ZIP", 8},
        {"\x81"
         "BER.ZIP",
         9}}},
  });
  // A path of std::nullopt means that no file may be found; the size is then not looked at.
  // Capitals come first in byte order, so LHA255B.ZIP answers for lha255B.zip. In code page 437,
  // 0x82 and 0x90 are the small and capital e with an acute accent; a plain E does not stand for
  // either.
  const struct {
    const char* name;
    std::optional<std::string> path;
    std::uint64_t size;
  } cases[] = {
      {"ARJ241A.ZIP", "/srv/dl1/arj241a.zip", 1},  // the first directory that has it
      {"PAK.ZIP", "/srv/dl2/PAK.ZIP", 6},
      {"pak.zip", "/srv/dl2/PAK.ZIP", 6},
      {"Lha255b.zip", "/srv/dl1/Lha255b.zip", 3},  // spelt exactly so wins
      {"lha255B.zip", "/srv/dl1/LHA255B.ZIP", 2},  // else the first in byte order
      {"LOCAL.ZIP", "LOCAL.ZIP", 7},
      {"NONE.ZIP", std::nullopt, 0},
      {"ARJ241A.ZI", std::nullopt, 0},
      {"\x82t\x90.zip", "/srv/dos/\xC3\xA9T\xC3\x89.ZIP", 8},  // code page 437 as UTF-8
      {"\x81"
       "BER.ZIP",
       "/srv/dos/\x81"
       "BER.ZIP",
       9},  // as it is
      {"\x82TE.ZIP", std::nullopt, 0},
  };
  for (const auto& lookup : cases) {
    SCOPED_TRACE(lookup.name);
    const std::optional<FoundFile> found = downloads.Find(lookup.name);
    // Has to be an ASSERT: a file found where none is expected would otherwise lead to
    // dereferencing the empty lookup.path below.
    ASSERT_EQ(lookup.path.has_value(), found.has_value());
    if (!found) continue;
    EXPECT_EQ(*lookup.path, found->path);
    EXPECT_EQ(lookup.size, found->size);
  }
}

}  // namespace
}  // namespace dabrin
