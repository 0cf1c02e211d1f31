// dabrin over a whole board as PCBoard describes it: the real binary given
// the board's CNAMES.@@@, on a scratch board of three conferences with their
// DIR.LST and DLPATH.LST files, listings, upload DIR files and real ZIP
// archives whose members have known dates.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "check/zip_bytes.h"
#include "support/board_files.h"
#include "support/command_run.h"
#include "support/dabrin_command.h"
#include "support/pty_session.h"
#include "support/scratch_files.h"

namespace dabrin {
namespace {

namespace fs = std::filesystem;

// These paths are relative to the board's root. They serve as keys of listings_, as file names
// under the scratch directory and as the names the expected output carries, so they must match the
// case of the names on disk.
const std::string kMainDir1 = "c/PCB/MAIN/DIR1";
const std::string kMainUpload = "c/PCB/MAIN/UPLOAD";
const std::string kMainPrivate = "c/PCB/MAIN/PRIVUPLD";
const std::string kGamesDir1 = "c/PCB/GAMES/DIR1";
const std::string kGamesUpload = "c/PCB/GAMES/UPLOAD";
const std::string kSysopsDir1 = "c/PCB/SYSOPS/DIR1";
// Every listing of the board, in the order the conferences give them.
const std::vector<std::string> kListings = {kMainDir1,  kMainUpload,  kMainPrivate,
                                            kGamesDir1, kGamesUpload, kSysopsDir1};

std::string Archive(const std::vector<ZipMember>& members) {
  return LibzipArchive(members);
}

// A listing before a run with --days=14 and after it.
struct ListingBytes {
  // The two differ only in the lines added by Revised; a line added by Kept stands in both, byte
  // for byte.
  std::string before;
  std::string after;
};

// Drive C: is the board's folder "c". MAIN and GAMES name their download
// directories in a DLPATH.LST; SYSOPS has none, so its DIR.LST record's
// download path is searched.
class ThreeConferences {
 public:
  // The order matters: the directories come first, then WriteListings puts the archives on disk
  // and fills listings_, and only then can the loop write the listings, whose lines hold the real
  // sizes of those archives.
  ThreeConferences() {
    for (const char* directory : {"c/PCB/MAIN", "c/PCB/GAMES", "c/PCB/SYSOPS", "c/FILES/MAIN1",
                                  "c/FILES/MAIN2", "c/FILES/GAMES", "c/FILES/SYSOPS"})
      fs::create_directories(board_ / directory);
    WriteBoardFiles();
    WriteListings();
    for (const auto& [listing, bytes] : listings_)
      WriteFileBytes(board_ / listing, bytes.before);
  }

  const fs::path& path() const { return board_.path(); }
  fs::path operator/(const std::string& name) const { return board_ / name; }
  const std::map<std::string, ListingBytes>& listings() const { return listings_; }

  // The command runs with the board's root as its working directory, so --drive and --cnames can
  // be relative and the output names files as "c/PCB/..." wherever the scratch directory lies. The
  // caller's arguments follow the fixed ones.
  CommandEnd Run(const std::vector<std::string>& arguments) const {
    CommandOptions options;
    options.argv = {kDabrin, "--drive=C:c", "--cnames=c/PCB/CNAMES.@@@"};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.directory = board_.path();
    return RunCommand(options);
  }

  std::uint64_t SizeOf(const std::string& name) const { return fs::file_size(board_ / name); }

 private:
  void WriteBoardFiles() {
    // The fields left empty decide which listings exist: Main Board has both upload listings,
    // Games no private one and Sysops neither. With one DIR1 each, that gives 3 + 2 + 1 = 6
    // listings, the six in kListings.
    WriteFileBytes(board_ / "c/PCB/CNAMES.@@@",
                   CnamesFile({{"Main Board", "C:\\PCB\\MAIN\\UPLOAD", "C:\\PCB\\MAIN\\PRIVUPLD",
                                "C:\\PCB\\MAIN\\DIR.LST", "C:\\PCB\\MAIN\\DLPATH.LST"},
                               {"Games", "C:\\PCB\\GAMES\\UPLOAD", "", "C:\\PCB\\GAMES\\DIR.LST",
                                "C:\\PCB\\GAMES\\DLPATH.LST"},
                               {"Sysops", "", "", "C:\\PCB\\SYSOPS\\DIR.LST"}}));
    WriteFileBytes(board_ / "c/PCB/MAIN/DIR.LST",
                   DirListRecord("C:\\PCB\\MAIN\\DIR1", "C:\\FILES\\MAIN1"));
    // One path ends in a backslash and the other does not. ARJ.ZIP lies in the first directory,
    // LHA.ZIP and SIZE.ZIP in the second, so the expected results need both forms to work.
    WriteFileBytes(board_ / "c/PCB/MAIN/DLPATH.LST", "C:\\FILES\\MAIN1\r\nC:\\FILES\\MAIN2\\\r\n");
    // The path is in lower case while the folders on disk are in upper case. The expected output
    // still names c/PCB/GAMES/DIR1, so the lookup has to ignore case and report the name as it is
    // on disk.
    WriteFileBytes(board_ / "c/PCB/GAMES/DIR.LST", DirListRecord("c:\\pcb\\games\\dir1", ""));
    WriteFileBytes(board_ / "c/PCB/GAMES/DLPATH.LST", "C:\\FILES\\GAMES\r\n");
    WriteFileBytes(board_ / "c/PCB/SYSOPS/DIR.LST",
                   DirListRecord("C:\\PCB\\SYSOPS\\DIR1", "C:\\FILES\\SYSOPS"));
  }

  // Returns the number of bytes written, so that a listing entry can give the archive's true size
  // whatever libzip made of it.
  std::uint64_t PutArchive(const std::string& name, const std::string& bytes) {
    WriteFileBytes(board_ / name, bytes);
    return bytes.size();
  }

  // An entry whose revision note a run re-dates, before and after.
  void Revised(ListingBytes& listing, const std::string& name, std::uint64_t size,
               const std::string& old_date, const std::string& description,
               const std::string& revised) {
    // `revised` has the form MM-DD-YY and the note is written with slashes: "06-30-93" becomes
    // "(last revised: 06/30/93)". The date column still holds old_date here.
    listing.before += EntryLine(name, size, old_date,
                                description + " (last revised: " + revised.substr(0, 2) + "/" +
                                    revised.substr(3, 2) + "/" + revised.substr(6, 2) + ")");
    // After the run the note's date has moved into the date column and the note is gone from the
    // description; name and size stay as they were.
    listing.after += EntryLine(name, size, revised, description);
  }

  // For a line the run must leave alone, whether it is a heading, has no archive to be found or
  // simply carries no revision note.
  void Kept(ListingBytes& listing, const std::string& line) {
    listing.before += line;
    listing.after += line;
  }

  void WriteListings() {
    // The newest member gives the archive's date, here 06-30-93 from ARJ.EXE and not 06-01-93 from
    // ARJ.DOC. ARJ.ZIP is listed in both DIR1 and PRIVUPLD of MAIN, which --check reports from
    // each side.
    const std::uint64_t arj = PutArchive(
        "c/FILES/MAIN1/ARJ.ZIP", Archive({{"ARJ.EXE", 1993, 6, 30}, {"ARJ.DOC", 1993, 6, 1}}));
    const std::uint64_t lha =
        PutArchive("c/FILES/MAIN2/LHA.ZIP", Archive({{"LHA.EXE", 1994, 1, 15}}));
    // FILE_ID.DIZ is dated 1996, later than PROGRAM.EXE, yet the entry is expected to become
    // 03-12-94. This member shows that the description file does not count towards the archive's
    // date.
    const std::uint64_t fresh =
        PutArchive("c/FILES/MAIN1/NEW.ZIP",
                   Archive({{"PROGRAM.EXE", 1994, 3, 12}, {"FILE_ID.DIZ", 1996, 12, 24}}));
    const std::uint64_t resized =
        PutArchive("c/FILES/MAIN2/SIZE.ZIP", Archive({{"SIZE.TXT", 1994, 3, 1}}));
    // The file name is in lower case and the listing says DOOM.ZIP, so the entry is found only if
    // case is ignored.
    const std::uint64_t doom =
        PutArchive("c/FILES/GAMES/doom.zip", Archive({{"DOOM.WAD", 1993, 12, 10}}));
    // A ZIP archive ends with its central directory and end record. Keeping the first half of the
    // bytes drops the end record, so the file cannot be opened as an archive.
    const std::string whole = Archive({{"LEVELS.DAT", 1993, 11, 1, 0, 0, std::string(4000, 'x')}});
    const std::uint64_t broken =
        PutArchive("c/FILES/GAMES/BROKEN.ZIP", whole.substr(0, whole.size() / 2));
    const std::uint64_t quake =
        PutArchive("c/FILES/GAMES/QUAKE.ZIP", Archive({{"QUAKE.EXE", 1996, 6, 22}}));
    const std::uint64_t tools =
        PutArchive("c/FILES/SYSOPS/TOOLS.ZIP", Archive({{"TOOLS.EXE", 1993, 5, 2}}));

    // The reference stays good while further listings are added below, since inserting into a
    // std::map does not move its elements.
    ListingBytes& main = listings_[kMainDir1];
    // A heading counts as a line but not as a ZIP entry, which is why this listing is reported
    // with 5 lines and 4 entries.
    Kept(main, "                     Main Board: Utilities\r\n");
    Revised(main, "ARJ.ZIP", arj, "01-01-93", "ARJ archiver", "06-30-93");
    // The column is five days later than the archive's newest member, 01-15-94. A --days=14 run
    // leaves the line as it is, while --check reports the difference.
    Kept(main, EntryLine("LHA.ZIP", lha, "01-20-94", "LHA archiver"));
    Kept(main, EntryLine("GONE.ZIP", 1000, "02-01-93", "Deleted long ago"));
    // The text is padded to the eight characters of a date. There is no CDROM.ZIP on the board,
    // but unlike GONE.ZIP it is not among the expected findings.
    Kept(main, EntryLine("CDROM.ZIP", 5000, "CD-ROM  ", "On the disc"));
    Revised(listings_[kMainUpload], "NEW.ZIP", fresh, "03-01-94", "An upload", "03-12-94");
    // Ten bytes more than the file has, to give --check a size difference to report. The date
    // column agrees with the archive, so the size is the only finding for this entry.
    Kept(listings_[kMainUpload], EntryLine("SIZE.ZIP", resized + 10, "03-01-94", "Resized"));
    Revised(listings_[kMainPrivate], "ARJ.ZIP", arj, "06-01-93", "For the sysop", "06-30-93");
    Revised(listings_[kGamesDir1], "DOOM.ZIP", doom, "11-01-93", "Doom shareware", "12-10-93");
    // The size is that of the file after the cut, so --check has only the unreadable archive to
    // report and no size difference.
    Kept(listings_[kGamesDir1], EntryLine("BROKEN.ZIP", broken, "11-01-93", "Cut short"));
    Revised(listings_[kGamesUpload], "QUAKE.ZIP", quake, "06-01-96", "Quake", "06-22-96");
    Revised(listings_[kSysopsDir1], "TOOLS.ZIP", tools, "04-01-93", "Sysop tools", "05-02-93");
    // LHA.ZIP lies in MAIN2, which SYSOPS does not search. The entry is therefore missing for this
    // conference and at the same time a duplicate of the one in MAIN.
    Kept(listings_[kSysopsDir1], EntryLine("LHA.ZIP", lha, "01-20-94", "LHA again"));
  }

  ScopedTempDir board_;
  // The map is ordered by path, so GAMES comes before MAIN. Where the order of the output matters,
  // the tests go through kListings instead.
  std::map<std::string, ListingBytes> listings_;
};

TEST(BoardOfConferences,
     DaysReplacesEveryListingAndUploadDirFileOfEveryConferenceAndRestorePutsThemBack) {
  const ThreeConferences board;
  const CommandEnd end = board.Run({"--days", "14"});
  ASSERT_TRUE(end.exited && end.exit_code == 0) << end.Describe();
  EXPECT_EQ("", end.err);
  // Each listing has exactly one entry added by Revised, hence one date change each and 6 in the
  // summary.
  const std::map<std::string, std::string> counts = {
      {kMainDir1, "5 lines, 4 ZIP entries, 1 date change"},
      {kMainUpload, "2 lines, 2 ZIP entries, 1 date change"},
      {kMainPrivate, "1 line, 1 ZIP entry, 1 date change"},
      {kGamesDir1, "2 lines, 2 ZIP entries, 1 date change"},
      {kGamesUpload, "1 line, 1 ZIP entry, 1 date change"},
      {kSysopsDir1, "2 lines, 2 ZIP entries, 1 date change"},
  };
  std::string expected;
  // The report follows the order of the conferences, which kListings gives; going through the map
  // would put GAMES first.
  for (const std::string& listing : kListings)
    expected += listing + ": " + counts.at(listing) + "; replaced, backup " + listing + ".BAK\n";
  EXPECT_EQ(expected + "6 listings: 6 replaced, 0 failed; 6 date changes\n", end.out);
  for (const auto& [listing, bytes] : board.listings()) {
    SCOPED_TRACE(listing);
    EXPECT_EQ(bytes.after, ReadFileBytes(board / listing));
    EXPECT_EQ(bytes.before, ReadFileBytes(board / (listing + ".BAK")));
  }

  // --restore takes the same listings and puts each backup back.
  const CommandEnd restore = board.Run({"--restore", "--quiet"});
  ASSERT_TRUE(restore.exited && restore.exit_code == 0) << restore.Describe();
  EXPECT_EQ("", restore.out + restore.err);
  // Restoring exchanges the two files: the listing has its old bytes again, and the .BAK now holds
  // the bytes that the --days run had written.
  for (const auto& [listing, bytes] : board.listings()) {
    EXPECT_EQ(bytes.before, ReadFileBytes(board / listing)) << listing;
    EXPECT_EQ(bytes.after, ReadFileBytes(board / (listing + ".BAK"))) << listing;
  }
}

// Exit status 1 stands for findings here, with nothing on standard error. An entry found in two
// listings is reported once under each, so ARJ.ZIP and LHA.ZIP make four of the nine findings.
// Entries whose revision note agrees with the archive bring no date finding.
TEST(BoardOfConferences, CheckReportsExactlyWhatDiffersFromTheFilesAndChangesNothing) {
  const ThreeConferences board;
  const auto before = Snapshot(board.path());
  const CommandEnd end = board.Run({"--check", "--days=14"});
  ASSERT_TRUE(end.exited && end.exit_code == 1) << end.Describe();
  EXPECT_EQ("", end.err);
  const std::uint64_t resized = board.SizeOf("c/FILES/MAIN2/SIZE.ZIP");
  EXPECT_EQ(kMainDir1 + ": ARJ.ZIP: also in " + kMainPrivate + "\n" + kMainDir1 +
                ": LHA.ZIP: archive's newest member 01-15-94, date column 01-20-94 "
                "(C:\\FILES\\MAIN2\\LHA.ZIP, c/FILES/MAIN2/LHA.ZIP)\n" +
                kMainDir1 + ": LHA.ZIP: also in " + kSysopsDir1 + "\n" + kMainDir1 +
                ": GONE.ZIP: missing\n" + kMainUpload + ": SIZE.ZIP: size " +
                std::to_string(resized + 10) + " in the listing, " + std::to_string(resized) +
                " on disk (C:\\FILES\\MAIN2\\SIZE.ZIP, c/FILES/MAIN2/SIZE.ZIP)\n" + kMainPrivate +
                ": ARJ.ZIP: also in " + kMainDir1 + "\n" + kGamesDir1 +
                ": BROKEN.ZIP: cannot read the archive: not a ZIP archive "
                "(C:\\FILES\\GAMES\\BROKEN.ZIP, c/FILES/GAMES/BROKEN.ZIP)\n" +
                kSysopsDir1 + ": LHA.ZIP: missing\n" + kSysopsDir1 + ": LHA.ZIP: also in " +
                kMainDir1 + "\n" + "6 listings: 6 checked, 0 failed; 12 ZIP entries, 9 findings\n",
            end.out);
  // Taken before and after the run, the snapshots must be equal, so a stray backup or temporary
  // file would fail the test as well as a changed listing.
  EXPECT_EQ(before, Snapshot(board.path()));
}

TEST(BoardOfConferences, ADryRunWritesTheDiffOfEveryListingOfEveryConference) {
  const ThreeConferences board;
  const auto before = Snapshot(board.path());
  // The diff goes to standard output and the summary to standard error, so the output can be
  // handed to patch as it is.
  const CommandEnd dry = board.Run({"--dry-run", "--days=14"});
  ASSERT_TRUE(dry.exited && dry.exit_code == 0) << dry.Describe();
  EXPECT_EQ(before, Snapshot(board.path()));
  EXPECT_TRUE(dry.err.ends_with("6 listings: 6 shown, 0 failed; 6 date changes\n")) << dry.err;

  // The old listings are laid out under the same relative paths in a second directory. Applying
  // the diff there shows that it is well formed and leads to the same bytes as a real run.
  ScopedTempDir copy;
  for (const auto& [listing, bytes] : board.listings()) {
    fs::create_directories((copy / listing).parent_path());
    WriteFileBytes(copy / listing, bytes.before);
  }
  WriteFileBytes(copy / "changes.diff", dry.out);
  // With -p0 patch takes the paths in the diff whole, so it must run in the copy's root. --batch
  // keeps it from stopping to ask questions. The test needs patch installed at /usr/bin/patch.
  const CommandEnd patch =
      RunCommand({.argv = {"/usr/bin/patch", "-p0", "--batch", "-i", "changes.diff"},
                  .directory = copy.path()});
  ASSERT_TRUE(patch.exited && patch.exit_code == 0) << patch.Describe();
  for (const auto& [listing, bytes] : board.listings())
    EXPECT_EQ(bytes.after, ReadFileBytes(copy / listing)) << listing;
}

// A board that is partly away, as a sysop's often is: drive C: is the folder
// "c". MAIN searches SPECIAL, DL1, ULW (not there) and W:\CDROM\ (a drive
// not mapped); GAMES searches GAMES and ULW too; SYSOPS shares DL1 with
// MAIN. HS-PB117.ZIP is in SPECIAL and in DL1; DL1 holds a file of a
// DELETED entry and a stray; GAMES a stray in lower case.
class BoardPartlyAway {
 public:
  // c/FILES/ULW and a folder for drive W: are left out on purpose; the test creates them later for
  // its second check.
  BoardPartlyAway() {
    for (const char* directory : {"c/PCB/MAIN", "c/PCB/GAMES", "c/PCB/SYSOPS", "c/FILES/SPECIAL",
                                  "c/FILES/DL1", "c/FILES/GAMES"})
      fs::create_directories(board_ / directory);
    WriteFileBytes(
        board_ / "c/PCB/CNAMES.@@@",
        CnamesFile(
            {{"Main Board", "", "", "C:\\PCB\\MAIN\\DIR.LST", "C:\\PCB\\MAIN\\DLPATH.LST"},
             {"Games", "", "", "C:\\PCB\\GAMES\\DIR.LST", "C:\\PCB\\GAMES\\DLPATH.LST"},
             {"Sysops", "", "", "C:\\PCB\\SYSOPS\\DIR.LST", "C:\\PCB\\SYSOPS\\DLPATH.LST"}}));
    for (const char* conference : {"MAIN", "GAMES", "SYSOPS"}) {
      WriteFileBytes(board_ / ("c/PCB/" + std::string(conference) + "/DIR.LST"),
                     DirListRecord("C:\\PCB\\" + std::string(conference) + "\\DIR1", ""));
    }
    WriteFileBytes(
        board_ / "c/PCB/MAIN/DLPATH.LST",
        "C:\\FILES\\SPECIAL\\\r\nC:\\FILES\\DL1\\\r\nC:\\FILES\\ULW\\\r\nW:\\CDROM\\\r\n");
    // ULW is named here too, but the warning is expected only once, for the line in MAIN that
    // names it first.
    WriteFileBytes(board_ / "c/PCB/GAMES/DLPATH.LST", "C:\\FILES\\GAMES\\\r\nC:\\FILES\\ULW\\\r\n");
    // SYSOPS searches only a directory that is there, so its GONE.ZIP is plainly missing, whereas
    // the entries that might be in ULW are not checked.
    WriteFileBytes(board_ / "c/PCB/SYSOPS/DLPATH.LST", "C:\\FILES\\DL1\\\r\n");
    WriteFiles();
  }

  const fs::path& path() const { return board_.path(); }
  std::uint64_t SizeOf(const std::string& name) const { return fs::file_size(board_ / name); }

  std::uint64_t Put(const std::string& name, const std::vector<ZipMember>& members) {
    WriteFileBytes(board_ / name, Archive(members));
    return SizeOf(name);
  }

  // The ignored name is given in lower case and the file on disk is FILES.BBS. It must not turn up
  // as a file in no listing, so the match has to ignore case.
  CommandEnd Check(const std::vector<std::string>& arguments = {}) const {
    CommandOptions options;
    options.argv = {kDabrin, "--check", "--drive=C:c", "--cnames=c/PCB/CNAMES.@@@",
                    "--ignore-file=files.bbs"};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.directory = board_.path();
    return RunCommand(options);
  }

 private:
  void WriteFiles() {
    // The larger contents and the later date make this copy differ from the one in DL1 in both
    // size and date. The listing describes the DL1 copy, so both differences are reported against
    // this one.
    Put("c/FILES/SPECIAL/HS-PB117.ZIP",
        {{"HS-PB117.EXE", 1996, 2, 1, 12, 0, std::string(3000, 'S')}});
    const std::uint64_t served = Put("c/FILES/DL1/HS-PB117.ZIP", {{"HS-PB117.EXE", 1995, 7, 4}});
    const std::uint64_t modem = Put("c/FILES/DL1/14400BPS.ZIP", {{"MODEM.TXT", 1993, 1, 1}});
    Put("c/FILES/DL1/STRAY.ZIP", {{"STRAY.TXT", 1994, 1, 1}});
    // MAIN searches DL1 as well but does not list this file. It must not be reported as being in
    // no listing, because SYSOPS lists it: strays are judged against the listings of all
    // conferences.
    const std::uint64_t tool = Put("c/FILES/DL1/SYSTOOL.ZIP", {{"SYSTOOL.EXE", 1994, 5, 2}});
    WriteFileBytes(board_ / "c/FILES/DL1/FILES.BBS", "kept on purpose\r\n");
    const std::uint64_t doom = Put("c/FILES/GAMES/DOOM.ZIP", {{"DOOM.WAD", 1993, 12, 10}});
    // The expected finding names this file twice, as OLD.ZIP in the DOS path and as old.zip in the
    // path on disk.
    Put("c/FILES/GAMES/old.zip", {{"OLD.TXT", 1990, 1, 1}});
    // The first entry has the size and date of the DL1 copy. "DELETED " fills the eight characters
    // of the date column, and as the archive is still in DL1 this is a finding. ULWONLY.ZIP has no
    // file yet, and its size of 1000 is made up.
    WriteFileBytes(board_ / "c/PCB/MAIN/DIR1",
                   EntryLine("HS-PB117.ZIP", served, "07-04-95", "Served from DL1, they say") +
                       EntryLine("14400BPS.ZIP", modem, "DELETED ", "Gone, they say") +
                       EntryLine("ULWONLY.ZIP", 1000, "06-30-93", "Only on ULW"));
    WriteFileBytes(board_ / "c/PCB/GAMES/DIR1",
                   EntryLine("DOOM.ZIP", doom, "12-10-93", "Doom") +
                       EntryLine("QUAKE.ZIP", 2000, "06-22-96", "Quake, on ULW"));
    WriteFileBytes(board_ / "c/PCB/SYSOPS/DIR1",
                   EntryLine("SYSTOOL.ZIP", tool, "05-02-94", "Sysop tools") +
                       EntryLine("GONE.ZIP", 3000, "01-01-94", "Gone for good"));
  }

  ScopedTempDir board_;
};

// What cron sees of a night's check: each finding naming the file it
// compared, the directories away told once each and the entries only they
// could hold not checked, status 2. Once they are there, those entries are
// checked and the status is that of the findings alone.
TEST(BoardOfConferences, CheckGoesOnPastWhatIsAwayAndSaysWhatItCouldNotCheck) {
  BoardPartlyAway board;
  const auto before = Snapshot(board.path());
  const CommandEnd end = board.Check();
  // Status 2 stands for a check that could not cover everything; it takes precedence over the
  // status 1 that the seven findings alone would give.
  ASSERT_TRUE(end.exited && end.exit_code == 2) << end.Describe();
  EXPECT_EQ(
      "dabrin: c/PCB/MAIN/DLPATH.LST line 3: C:\\FILES\\ULW\\ is not there (no ULW in c/FILES); "
      "its files count as not found\n"
      "dabrin: c/PCB/MAIN/DLPATH.LST line 4: W:\\CDROM\\ is not there (drive W: is not mapped "
      "(--drive=W:DIR)); its files count as not found\n",
      end.err);
  const std::string special = " (C:\\FILES\\SPECIAL\\HS-PB117.ZIP, c/FILES/SPECIAL/HS-PB117.ZIP)";
  // The sizes are read from disk because they depend on how libzip deflates the data. `served` is
  // the size in the listing and `hidden` that of the copy in SPECIAL, which is found first.
  const std::string served = std::to_string(board.SizeOf("c/FILES/DL1/HS-PB117.ZIP"));
  const std::string hidden = std::to_string(board.SizeOf("c/FILES/SPECIAL/HS-PB117.ZIP"));
  EXPECT_EQ(
      "c/PCB/MAIN/DIR1: HS-PB117.ZIP: C:\\FILES\\SPECIAL\\HS-PB117.ZIP hides "
      "C:\\FILES\\DL1\\HS-PB117.ZIP\n"
      "c/PCB/MAIN/DIR1: HS-PB117.ZIP: size " +
          served + " in the listing, " + hidden + " on disk" + special +
          "\n"
          "c/PCB/MAIN/DIR1: HS-PB117.ZIP: archive's newest member 02-01-96, date column 07-04-95" +
          special +
          "\n"
          "c/PCB/MAIN/DIR1: 14400BPS.ZIP: marked DELETED, still on disk "
          "(C:\\FILES\\DL1\\14400BPS.ZIP, c/FILES/DL1/14400BPS.ZIP)\n"
          "c/PCB/MAIN/DIR1: ULWONLY.ZIP: not checked: C:\\FILES\\ULW\\, W:\\CDROM\\ are not there\n"
          "c/PCB/GAMES/DIR1: QUAKE.ZIP: not checked: C:\\FILES\\ULW\\ is not there\n"
          "c/PCB/SYSOPS/DIR1: GONE.ZIP: missing\n"
          "C:\\FILES\\DL1\\STRAY.ZIP: in no listing (c/FILES/DL1/STRAY.ZIP)\n"
          "C:\\FILES\\GAMES\\OLD.ZIP: in no listing (c/FILES/GAMES/old.zip)\n"
          "3 listings: 3 checked, 0 failed; 7 ZIP entries, 7 findings, 2 not checked; "
          "2 directories not there\n",
      end.out);
  EXPECT_EQ(before, Snapshot(board.path()));

  // Both directories have to be there for the second check: w/CDROM may stay empty, but while it
  // is away ULWONLY.ZIP could still be in it.
  fs::create_directories(board.path() / "c/FILES/ULW");
  fs::create_directories(board.path() / "w/CDROM");
  // The archive's date agrees with the entry's 06-30-93, and QUAKE.ZIP below agrees with its
  // 06-22-96, so only the made-up sizes 1000 and 2000 are reported.
  const std::uint64_t ulw = board.Put("c/FILES/ULW/ULWONLY.ZIP", {{"ULW.EXE", 1993, 6, 30}});
  board.Put("c/FILES/ULW/QUAKE.ZIP", {{"QUAKE.EXE", 1996, 6, 22}});
  const CommandEnd present = board.Check({"--drive=W:w"});
  ASSERT_TRUE(present.exited && present.exit_code == 1) << present.Describe();
  EXPECT_EQ("", present.err);
  const std::string quake = std::to_string(board.SizeOf("c/FILES/ULW/QUAKE.ZIP"));
  // The two findings are looked for as one piece of text, which also checks that they follow each
  // other: ULWONLY.ZIP is the last entry of MAIN, and DOOM.ZIP, the first of GAMES, has nothing to
  // report.
  EXPECT_TRUE(present.out.find(
                  "c/PCB/MAIN/DIR1: ULWONLY.ZIP: size 1000 in the listing, " + std::to_string(ulw) +
                  " on disk (C:\\FILES\\ULW\\ULWONLY.ZIP, c/FILES/ULW/ULWONLY.ZIP)\n"
                  "c/PCB/GAMES/DIR1: QUAKE.ZIP: size 2000 in the listing, " +
                  quake + " on disk (C:\\FILES\\ULW\\QUAKE.ZIP, c/FILES/ULW/QUAKE.ZIP)\n") !=
              std::string::npos)
      << present.out;
  // The seven earlier findings and the two new size differences make nine. The parts about entries
  // not checked and directories not there are gone from the summary.
  EXPECT_TRUE(present.out.ends_with("3 listings: 3 checked, 0 failed; 7 ZIP entries, 9 findings\n"))
      << present.out;
}

}  // namespace
}  // namespace dabrin
