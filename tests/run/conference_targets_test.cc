// The listings of a board's conferences, as CNAMES.@@@ names them, in process
// on the fake file calls.

#include "run/board/conference_targets.h"
#include "run/board/listing_targets.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/board_files.h"
#include "support/fake_file_calls.h"

namespace dabrin {
namespace {

// The name by which the fake files know the board's CNAMES.@@@. It goes into run_.cnames as it
// stands, and a failure that concerns one of its conferences is expected to start with this same
// spelling.
const std::string kCnames = "c/PCB/CNAMES.@@@";

// Only PCBDIR is set, so %PCBDIR%\GAMES\DIR.LST in kGames becomes C:\PCB\GAMES\DIR.LST and, with
// drive C: in "c", c/PCB/GAMES/DIR.LST. Another name, such as NOPE, gives nothing and makes the
// path that holds it fail.
std::optional<std::string> Environment(const std::string& name) {
  if (name == "PCBDIR") return "C:\\PCB";
  return std::nullopt;
}

// Drive C: in the folder "c", with the listings of two conferences, MAIN
// and GAMES, and a DIR.LST that GAMES shares with SYSOPS.
class ConferenceBoard : public ::testing::Test {
 protected:
  // One test calls this again after replacing files_, so it has to build the whole board from
  // nothing. The drives and cnames are assigned, not appended, which keeps a second call from
  // doubling them.
  void SetUp() override {
    for (const char* directory : {"c", "c/PCB", "c/PCB/MAIN", "c/PCB/GAMES"})
      files_.MakeDirectory(directory);
    for (const char* listing : {"c/PCB/MAIN/DIR1", "c/PCB/MAIN/DIR2", "c/PCB/MAIN/UPLOAD",
                                "c/PCB/MAIN/PRIVUPLD", "c/PCB/GAMES/DIR1", "c/PCB/GAMES/UPLOAD"})
      files_.Write(listing, "listing\r\n");
    // The second record is in small letters but stands for c/PCB/MAIN/DIR2, so each part of a DOS
    // path has to be matched to the file names without regard to case.
    files_.Write("c/PCB/MAIN/DIR.LST", DirListRecord("C:\\PCB\\MAIN\\DIR1", "C:\\FILES\\MAIN") +
                                           DirListRecord("c:\\pcb\\main\\dir2", ""));
    // The second record points into MAIN's directory. A run over both conferences therefore meets
    // c/PCB/MAIN/DIR1 twice, with a different download path each time.
    files_.Write("c/PCB/GAMES/DIR.LST", DirListRecord("C:\\PCB\\GAMES\\DIR1", "C:\\FILES\\GAMES") +
                                            DirListRecord("C:\\PCB\\MAIN\\DIR1", "C:\\FILES\\X"));
    run_.drives = {{'C', "c"}};
    run_.cnames = {kCnames};
  }

  // Reads run_ and files_ as they are at the call, so a test has to finish changing them first.
  ListingTargets Collect() { return CollectTargets(files_, run_, Environment); }

  FakeFileCalls files_;
  UnattendedRun run_;
};

// The fields are, in order, the conference's name, its public upload DIR file, its private one,
// its DIR.LST and its DLPATH.LST. Fields left out at the end stay empty.
const ConferenceFields kMain = {"Main Board", "C:\\PCB\\MAIN\\UPLOAD", "C:\\PCB\\MAIN\\PRIVUPLD",
                                "C:\\PCB\\MAIN\\DIR.LST", "C:\\PCB\\MAIN\\DLPATH.LST"};
// There is no private upload DIR file and no DLPATH.LST here, so GAMES shows what happens when
// those are empty: no listing and no failure for the first, the DIR.LST record's download path for
// the second.
const ConferenceFields kGames = {"Games", "C:\\PCB\\GAMES\\UPLOAD", "", "%PCBDIR%\\GAMES\\DIR.LST"};

// Checks on the way that each listing is shown by its own path and does not come from dabrin.cfg,
// so a test that compares paths checks this too.
std::vector<std::string> Paths(const ListingTargets& targets) {
  std::vector<std::string> paths;
  for (const ListingTarget& target : targets.listings) {
    EXPECT_EQ(target.shown, target.path);
    EXPECT_FALSE(target.from_config);
    paths.push_back(target.path);
  }
  return paths;
}

std::vector<std::string> Failures(const ListingTargets& targets) {
  std::vector<std::string> failures;
  for (const TargetFailure& failure : targets.failures)
    failures.push_back(failure.text);
  return failures;
}

// Each conference's DIR.LST listings, then its upload DIR files; a file named
// twice, by two conferences or by two records, is taken once.
TEST_F(ConferenceBoard, EveryConferenceGivesItsListingsAndItsUploadDirFilesOnce) {
  // Its paths lie in C:\PCB\NONE, which does not exist, yet no failure is expected: a conference
  // with an empty name is passed over before its paths are looked at.
  const ConferenceFields kNoName = {"", "C:\\PCB\\NONE\\UPLOAD", "", "C:\\PCB\\NONE\\DIR.LST"};
  // What this one names was already given by MAIN or GAMES, so it must add nothing to the result.
  const ConferenceFields kSysops = {"Sysops", "", "C:\\PCB\\MAIN\\UPLOAD",
                                    "C:\\PCB\\GAMES\\DIR.LST"};
  files_.Write(kCnames, CnamesFile({kMain, kGames, kNoName, kSysops}));
  const ListingTargets targets = Collect();
  EXPECT_EQ(
      (std::vector<std::string>{"c/PCB/MAIN/DIR1", "c/PCB/MAIN/DIR2", "c/PCB/MAIN/UPLOAD",
                                "c/PCB/MAIN/PRIVUPLD", "c/PCB/GAMES/DIR1", "c/PCB/GAMES/UPLOAD"}),
      Paths(targets));
  EXPECT_EQ(std::vector<std::string>{}, Failures(targets));
}

TEST_F(ConferenceBoard, ConferencesComeAfterTheListingsAndDirListFilesGiven) {
  files_.Write(kCnames, CnamesFile({kGames}));
  files_.Write("DIR9", "listing\r\n");
  run_.listings = {"DIR9"};
  run_.dir_lists = {"c/PCB/MAIN/DIR.LST"};
  // MAIN's upload files are absent because only its DIR.LST was given, not its conference. GAMES'
  // second record, MAIN/DIR1, is dropped because that DIR.LST has already given it.
  EXPECT_EQ((std::vector<std::string>{"DIR9", "c/PCB/MAIN/DIR1", "c/PCB/MAIN/DIR2",
                                      "c/PCB/GAMES/DIR1", "c/PCB/GAMES/UPLOAD"}),
            Paths(Collect()));
}

// A conference that cannot be used, or one of its files, fails alone and is
// named; the other conferences and files go on.
TEST_F(ConferenceBoard, AConferenceOrAFileOfItThatCannotBeUsedFailsAlone) {
  // The \a is the single byte 0x07. Written as \x07 it would swallow the D after it, which is a
  // hexadecimal digit too.
  const ConferenceFields kBad = {"Bad", "", "", "C:\\PCB\\BAD\aDIR.LST"};
  // Three paths that fail for themselves: the expected lines come in the order DIR.LST, public
  // upload, private upload, the order in which the listings are taken.
  const ConferenceFields kLost = {"Lost", "D:\\UP", "C:\\PCB\\LOST\\PRIV",
                                  "C:\\PCB\\LOST\\DIR.LST"};
  const ConferenceFields kUnset = {"Unset", "%NOPE%\\UP"};
  const ConferenceFields kBadDirList = {"Broken", "", "", "C:\\PCB\\GAMES\\BAD.LST"};
  // 100 bytes are one record of 96 and 4 bytes over, so the file is refused as a whole.
  files_.Write("c/PCB/GAMES/BAD.LST", std::string(100, ' '));
  files_.Write(kCnames, CnamesFile({kBad, kLost, kUnset, kBadDirList, kGames}));
  const ListingTargets targets = Collect();
  // MAIN is not among these conferences, so GAMES' second record now does give MAIN/DIR1. It
  // stands before GAMES/UPLOAD because DIR.LST listings precede the upload files.
  EXPECT_EQ((std::vector<std::string>{"c/PCB/GAMES/DIR1", "c/PCB/MAIN/DIR1", "c/PCB/GAMES/UPLOAD"}),
            Paths(targets));
  // Conferences are numbered from 0 by their place in the file, and one that fails still uses up
  // its number.
  EXPECT_EQ((std::vector<std::string>{
                kCnames + ": conference 0 (Bad): the DIR.LST path holds the control byte 0x07",
                kCnames + ": conference 1 (Lost): DIR.LST C:\\PCB\\LOST\\DIR.LST: no LOST in c/PCB",
                kCnames + ": conference 1 (Lost): public upload DIR file D:\\UP: drive D: is not "
                          "mapped (--drive=D:DIR)",
                kCnames + ": conference 1 (Lost): private upload DIR file C:\\PCB\\LOST\\PRIV: no "
                          "LOST in c/PCB",
                kCnames + ": conference 2 (Unset): public upload DIR file %NOPE%\\UP: %NOPE% is "
                          "not set",
                kCnames + ": conference 3 (Broken): c/PCB/GAMES/BAD.LST: 100 bytes, not a whole "
                          "number of 96-byte records",
            }),
            Failures(targets));
}

TEST_F(ConferenceBoard, ACnamesFileThatCannotBeReadFailsNamingItselfAndTheOthersGoOn) {
  // The first two bytes of the file are the record length, low byte first: 2C 01 is 0x012C, 300.
  // The 300 bytes after it are thus one whole record, and only its length is at fault. In the last
  // case 500 bytes are kept, of which 498 follow the length, less than one record of 548.
  const struct {
    const char* what;
    std::optional<std::string> bytes;  // nothing: no such file
    std::string error;
  } cases[] = {
      {"missing", std::nullopt, "CNAMES.@@@: File not found"},
      {"records too short", std::string{"\x2C\x01"} + std::string(300, '\0'),
       "CNAMES.@@@: records of 300 bytes, shorter than the 548 bytes of a conference"},
      {"cut short", CnamesFile({kMain}).substr(0, 500),
       "CNAMES.@@@: 498 bytes after the record length, not a whole number of 548-byte records"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.what);
    // The fixture set the board up just once, before the test body. A new fake for each case drops
    // the CNAMES.@@@ of the case before, and SetUp puts the board's files back.
    files_ = FakeFileCalls();
    SetUp();
    files_.Write(kCnames, CnamesFile({kGames}));
    if (bad.bytes) files_.Write("CNAMES.@@@", *bad.bytes);
    // The bad file is named first, so the listings found can only come from going on after its
    // failure.
    run_.cnames = {"CNAMES.@@@", kCnames};
    const ListingTargets targets = Collect();
    EXPECT_EQ(
        (std::vector<std::string>{"c/PCB/GAMES/DIR1", "c/PCB/MAIN/DIR1", "c/PCB/GAMES/UPLOAD"}),
        Paths(targets));
    EXPECT_EQ(std::vector<std::string>{bad.error}, Failures(targets));
  }
}

// With --cnames and nothing else, dabrin.cfg is not looked for: the board's
// listings are the conferences'.
TEST_F(ConferenceBoard, ACnamesFileWithoutConferencesNamesNoListingAndNoDabrinCfg) {
  // The fixture writes no dabrin.cfg, and no failure is told for its absence. A CNAMES file that
  // holds no conference is not a failure either.
  files_.Write(kCnames, CnamesFile({}));
  const ListingTargets targets = Collect();
  EXPECT_EQ(std::vector<std::string>{}, Paths(targets));
  EXPECT_EQ(std::vector<std::string>{}, Failures(targets));
}

// Where each listing's files are offered: the conference's DLPATH.LST when it
// names one, else the DIR.LST record's download path. A listing two
// conferences name comes twice, with each one's source.
TEST_F(ConferenceBoard, EachListingKnowsWhereItsFilesAreOffered) {
  files_.Write(kCnames, CnamesFile({kMain, kGames}));
  // CollectTargets drops the second mention of a file; here it has to stay, since MAIN/DIR1 is
  // offered from one place by MAIN and from another by GAMES.
  const BoardListings board = CollectConferenceListings(files_, run_, Environment);
  std::vector<std::string> sources;
  for (const BoardListing& listing : board.listings) {
    const DownloadSource& source = listing.downloads;
    // The three fields are joined so that one comparison covers them; an empty field leaves
    // nothing between its bars.
    sources.push_back(listing.target.path + ": " + source.download_path_list + " | " +
                      source.download_path + " | " + source.named_by);
  }
  // The download path is empty although MAIN's record for DIR1 holds C:\FILES\MAIN: a DLPATH.LST
  // takes its place, and the conference is then what named the source. For GAMES/UPLOAD there is
  // neither a DLPATH.LST nor a record, so both fields are empty.
  const std::string main = ": C:\\PCB\\MAIN\\DLPATH.LST |  | conference 0 (Main Board)";
  EXPECT_EQ((std::vector<std::string>{
                "c/PCB/MAIN/DIR1" + main,
                "c/PCB/MAIN/DIR2" + main,
                "c/PCB/MAIN/UPLOAD" + main,
                "c/PCB/MAIN/PRIVUPLD" + main,
                "c/PCB/GAMES/DIR1:  | C:\\FILES\\GAMES | c/PCB/GAMES/DIR.LST",
                "c/PCB/MAIN/DIR1:  | C:\\FILES\\X | c/PCB/GAMES/DIR.LST",
                "c/PCB/GAMES/UPLOAD:  |  | conference 1 (Games)",
            }),
            sources);
  EXPECT_TRUE(board.failures.empty());
}

}  // namespace
}  // namespace dabrin
