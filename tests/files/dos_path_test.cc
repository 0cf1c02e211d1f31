/*
 * Checks how drive mappings are read from text and how DOS paths are turned into paths of the host
 * through them. Most path tests run on a real scratch directory, since they depend on names that
 * differ only in case; one uses counting file calls to see how often directories are listed.
 * Failures come back as text in the result's error member, with an empty string for success. The
 * tables are run both with and without a live directory cache, which must not change a result.
 */
#include "files/dos_path.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_file_calls.h"
#include "support/scratch_directory.h"

namespace dabrin {
namespace {

TEST(DriveMapping, ReadsALetterAColonAndADirectory) {
  // The letter is stored in upper case, so "d:" gives 'D', while the directory is kept as written
  // and may be relative.
  const struct {
    const char* text;
    char letter;
    const char* directory;
  } accepted[] = {{"C:/srv/dos/c", 'C', "/srv/dos/c"}, {"d:boards/d", 'D', "boards/d"}};
  for (const auto& [text, letter, directory] : accepted) {
    const DriveMappingReading reading = ReadDriveMapping(text);
    EXPECT_EQ("", reading.error) << text;
    EXPECT_EQ(letter, reading.letter) << text;
    EXPECT_EQ(directory, reading.directory) << text;
  }
  // Each text breaks one part of the form: no colon, no directory, a digit or two letters in place
  // of the drive letter, or no letter at all.
  for (const char* text : {"", "C", "C:", "C/srv", "1:/srv", "CD:/srv", ":/srv"}) {
    EXPECT_EQ("invalid drive mapping '" + std::string(text) +
                  "': give a drive letter, a colon and a directory, as in C:/srv/dos/c",
              ReadDriveMapping(text).error);
  }
}

// A board's drive C: under c/, with names in mixed case; drive E: is mapped
// to a directory that does not exist.
class DosPath : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    // Parents stand before their children, so that each directory can be made inside one that
    // exists.
    for (const char* directory : {"c", "c/PCB", "c/PCB/DIR", "c/pcb2"})
      MakeDirectory(directory);
    // "pcb2" holds three files whose names differ only in case, which needs a file system that
    // tells upper from lower case.
    for (const char* file : {"c/PCB/DIR/DIR1", "c/PCB/DIR/dir2", "c/pcb2/Dir3", "c/pcb2/DIR3",
                             "c/pcb2/dir3", "c/FILE.TXT"})
      WriteFile(file, "x");
    drives_ = {{'C', Path("c")}, {'E', Path("missing")}};
  }

  DriveMap drives_;
};

TEST_F(DosPath, FindsTheFileADosPathNames) {
  // For "DiR3" no exact name exists. Of "DIR3", "Dir3" and "dir3" the first in byte order wins, as
  // 'I' (0x49) sorts before 'i' (0x69). A path without a backslash after the colon is taken from
  // the drive's top directory.
  const struct {
    const char* dos_path;
    const char* found;
  } cases[] = {
      {"C:\\PCB\\DIR\\DIR1", "c/PCB/DIR/DIR1"},
      {"c:\\pcb\\dir\\dir1", "c/PCB/DIR/DIR1"},  // drive and names case-blind
      {"C:\\PCB\\DIR\\DIR2", "c/PCB/DIR/dir2"},
      {"C:\\PCB2\\dir3", "c/pcb2/dir3"},  // the exact name wins
      {"C:\\PCB2\\DiR3", "c/pcb2/DIR3"},  // else the first in byte order
      {"C:\\PCB\\\\DIR\\.\\DIR1\\", "c/PCB/DIR/DIR1"},
      {"C:\\PCB\\DIR\\..\\DIR\\DIR1", "c/PCB/DIR/DIR1"},
      {"C:PCB\\DIR\\DIR1", "c/PCB/DIR/DIR1"},
      {"C:\\", "c"},
  };
  for (const bool listed_once : {false, true}) {
    // The optional keeps the cache object alive for one whole pass over the cases, or leaves it
    // out. It is not passed to ResolveDosPath: its mere existence has the effect.
    std::optional<ListedDirectories> listed;
    if (listed_once) listed.emplace();
    for (const auto& [dos_path, found] : cases) {
      const DosPathResolution resolution = ResolveDosPath(PosixFileCalls(), dos_path, drives_);
      EXPECT_EQ("", resolution.error) << dos_path << (listed_once ? ", listed once" : "");
      EXPECT_EQ(Path(found), resolution.path) << dos_path << (listed_once ? ", listed once" : "");
    }
  }
}

TEST_F(DosPath, SaysWhyADosPathDoesNotResolve) {
  // Messages repeat the path as typed but name the drive in upper case. A forward slash does not
  // separate names, so "PCB/DIR" is looked up as one name. Going up with ".." is fine until it
  // would pass the drive's directory: in "C:\PCB\..\..\x" the first returns to the top and the
  // second is refused.
  const struct {
    const char* dos_path;
    std::string error;
  } cases[] = {
      {"", "empty DOS path"},
      {"D:\\DIR1", "D:\\DIR1: drive D: is not mapped (--drive=D:DIR)"},
      {"d:\\DIR1", "d:\\DIR1: drive D: is not mapped (--drive=D:DIR)"},
      {"C:\\PCB\\DIR\\DIR9", "C:\\PCB\\DIR\\DIR9: no DIR9 in " + Path("c/PCB/DIR")},
      {"C:\\PCB/DIR\\DIR1", "C:\\PCB/DIR\\DIR1: no PCB/DIR in " + Path("c")},
      {"C:\\..\\c\\FILE.TXT", "C:\\..\\c\\FILE.TXT: leads outside its drive"},
      {"C:\\PCB\\..\\..\\x", "C:\\PCB\\..\\..\\x: leads outside its drive"},
      {"C:\\FILE.TXT\\DIR1",
       "C:\\FILE.TXT\\DIR1: cannot search " + Path("c/FILE.TXT") + ": Not a directory"},
      {"E:\\DIR1", "E:\\DIR1: cannot search " + Path("missing") + ": No such file or directory"},
      {"\\PCB\\DIR\\DIR1", "\\PCB\\DIR\\DIR1: a path from the root needs a drive letter"},
  };
  for (const bool listed_once : {false, true}) {
    std::optional<ListedDirectories> listed;
    if (listed_once) listed.emplace();
    for (const auto& [dos_path, error] : cases) {
      const DosPathResolution resolution = ResolveDosPath(PosixFileCalls(), dos_path, drives_);
      EXPECT_EQ(error, resolution.error) << dos_path << (listed_once ? ", listed once" : "");
      EXPECT_EQ("", resolution.path) << dos_path << (listed_once ? ", listed once" : "");
    }
  }
}

// The fake file calls, counting the listings of each directory.
class CountingListings : public FakeFileCalls {
 public:
  int ListDirectory(const std::string& directory, std::vector<std::string>& names) override {
    // Counted before the listing is passed on, so failed listings count too; a directory not seen
    // before starts from 0.
    ++listings[directory];
    return FakeFileCalls::ListDirectory(directory, names);
  }
  std::map<std::string, int> listings;
};

// While ListedDirectories lives, each directory is listed once however many
// paths lead through it (and once again after it, once per path).
TEST(ListedDirectories, ListsEachDirectoryOnceWhileItLives) {
  CountingListings calls;
  for (const char* directory : {"c", "c/FILES"})
    calls.MakeDirectory(directory);
  std::vector<std::string> paths;
  for (int i = 0; i < 100; ++i) {
    calls.MakeDirectory("c/FILES/D" + std::to_string(i));
    paths.push_back("C:\\files\\d" + std::to_string(i));
  }
  const DriveMap drives = {{'C', "c"}};
  {
    // Never used by name. Resolving finds it while it is in scope, and the end of the block ends
    // its effect.
    const ListedDirectories listed;
    // "C:\files\d" has 10 characters, so substr(10) leaves the number: "C:\files\d42" must give
    // "c/FILES/D42".
    for (const std::string& path : paths)
      EXPECT_EQ("c/FILES/D" + path.substr(10), ResolveDosPath(calls, path, drives).path);
    EXPECT_EQ("C:\\files\\none: no none in c/FILES",
              ResolveDosPath(calls, "C:\\files\\none", drives).error);
  }
  // 101 lookups, the one for a missing name included, cost one listing per directory.
  EXPECT_EQ((std::map<std::string, int>{{"c", 1}, {"c/FILES", 1}}), calls.listings);
  // With the cache gone, a single path lists both directories afresh, which raises each count from
  // 1 to 2.
  ResolveDosPath(calls, paths.front(), drives);
  EXPECT_EQ((std::map<std::string, int>{{"c", 2}, {"c/FILES", 2}}), calls.listings);
}

TEST_F(DosPath, TakesAPathWithoutDriveFromTheCurrentDirectory) {
  // Changes the directory of the whole process, as paths without a drive start there. The results
  // stay relative to it.
  std::filesystem::current_path(Path("c"));
  // Without a drive there is no top to stay below, so a leading ".." is allowed and kept, and "C"
  // after it finds "c". A "." is dropped, and "pcb2\.." cancels out.
  const struct {
    const char* dos_path;
    const char* found;
  } cases[] = {
      {"PCB\\DIR\\DIR1", "PCB/DIR/DIR1"},
      {"pcb\\dir", "PCB/DIR"},
      {".\\pcb2\\..\\FILE.TXT", "FILE.TXT"},
      {"..\\C\\file.txt", "../c/FILE.TXT"},
  };
  for (const auto& [dos_path, found] : cases) {
    const DosPathResolution resolution = ResolveDosPath(PosixFileCalls(), dos_path, {});
    EXPECT_EQ("", resolution.error) << dos_path;
    EXPECT_EQ(found, resolution.path) << dos_path;
  }
  // The message calls the current directory "." when the name is looked for right there.
  EXPECT_EQ("DIR9: no DIR9 in .", ResolveDosPath(PosixFileCalls(), "DIR9", {}).error);
}

}  // namespace
}  // namespace dabrin
