#include "files/listing_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "files/file_error.h"
#include "files/scratch_directory.h"

namespace dabrin {
namespace {

std::string ReadAll(ByteSource& source, std::size_t chunk) {
  std::string bytes;
  std::vector<char> buffer(chunk);
  while (std::size_t count = source.Read(buffer.data(), buffer.size()))
    bytes.append(buffer.data(), count);
  return bytes;
}

// Runs `action` and returns the FileError it throws.
FileError ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FileError& error) {
    return error;
  }
  ADD_FAILURE() << "no FileError";
  return FileError(0, "");
}

mode_t PermissionsOf(const std::string& path) {
  struct stat status;
  stat(path.c_str(), &status);
  return status.st_mode & 0777;
}

using InputFileTest = ScratchDirectory;

TEST_F(InputFileTest, ReadsTheWholeFileInPiecesOfAnySize) {
  std::string content;
  for (int i = 0; i < 3000; ++i)
    content += static_cast<char>(i % 251);
  WriteFile("LISTING.DIR", content);
  for (std::size_t chunk : {1u, 7u, 5120u, 65536u}) {
    ListingFile listing(Path("LISTING.DIR"));
    EXPECT_EQ(content, ReadAll(listing, chunk)) << chunk;
    char byte;
    EXPECT_EQ(0u, listing.Read(&byte, 1));
  }
}

TEST_F(InputFileTest, RemembersTheFileAsItWasWhenOpened) {
  WriteFile("LISTING.DIR", "entry\r\n");
  chmod(Path("LISTING.DIR").c_str(), 0640);
  ListingFile listing(Path("LISTING.DIR"));
  EXPECT_EQ(Identify(Path("LISTING.DIR")), listing.identity());
  EXPECT_EQ(7, listing.identity().size);
  EXPECT_EQ(0640u, listing.attributes().permissions);
  EXPECT_EQ(geteuid(), listing.attributes().owner);
}

TEST_F(InputFileTest, AFailureNamesTheCauseAndTheFile) {
  MakeDirectory("sub");
  const struct {
    std::string path;
    int code;
    std::string place;
  } cases[] = {
      {Path("missing"), 53, "opening " + Path("missing")},
      {Path("no-such-directory/LISTING.DIR"), 76,
       "opening " + Path("no-such-directory/LISTING.DIR")},
      {Path("sub"), 75, "reading " + Path("sub")},
  };
  for (const auto& c : cases) {
    const FileError error = ErrorOf([&] {
      ConfigFile file(c.path);
      ReadAll(file, 100);
    });
    EXPECT_EQ(c.code, error.code()) << c.path;
    EXPECT_EQ(c.place, error.place());
  }
}

TEST_F(InputFileTest, AFileWithoutReadPermissionCannotBeOpened) {
  WriteFile("LISTING.DIR", "x");
  chmod(Path("LISTING.DIR").c_str(), 0);
  chmod(root_.c_str(), 0755);
  const int code = RunWithoutPrivileges([&] {
    try {
      ListingFile listing(Path("LISTING.DIR"));
    } catch (const FileError& error) {
      return error.code();
    }
    return 0;
  });
  if (code == kCouldNotDropPrivileges) GTEST_SKIP() << "running as root and cannot become nobody";
  EXPECT_EQ(70, code);
}

using ChangedSinceTest = ScratchDirectory;

TEST_F(ChangedSinceTest, NoticesEveryChangeByAnotherProgram) {
  const struct {
    const char* what;
    std::function<void(ScratchDirectory&)> change;
    bool changed;
  } cases[] = {
      {"nothing", [](ScratchDirectory&) {}, false},
      {"a second name",
       [](ScratchDirectory& d) { link(d.Path("L").c_str(), d.Path("L.BAK").c_str()); }, false},
      {"appended", [](ScratchDirectory& d) { d.WriteFile("L", "old content and more"); }, true},
      {"same size, new time",
       [](ScratchDirectory& d) {
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
         utimensat(AT_FDCWD, d.Path("L").c_str(), times, 0);
       },
       true},
      {"replaced",
       [](ScratchDirectory& d) {
         d.WriteFile("N", "old content");
         rename(d.Path("N").c_str(), d.Path("L").c_str());
       },
       true},
      {"removed", [](ScratchDirectory& d) { unlink(d.Path("L").c_str()); }, true},
  };
  for (const auto& c : cases) {
    WriteFile("L", "old content");
    unlink(Path("L.BAK").c_str());
    const FileIdentity then = ListingFile(Path("L")).identity();
    c.change(*this);
    EXPECT_EQ(c.changed, ChangedSince(Path("L"), then)) << c.what;
  }
}

using WorkFileTest = ScratchDirectory;

TEST_F(WorkFileTest, HoldsExactlyWhatWasWritten) {
  WriteFile("L.###", "left from an earlier run");
  WorkFile work(Path("L.###"));
  work.Write("entry\r\n", 7);
  work.Write("", 0);
  work.Write("more\r\n", 6);
  work.Sync();
  work.Close();
  work.Close();
  EXPECT_EQ("entry\r\nmore\r\n", ReadFile("L.###"));
}

TEST_F(WorkFileTest, IsWrittenWithoutCloseWhenDestroyed) {
  {
    WorkFile work(Path("L.###"));
    work.Write("entry", 5);
  }
  EXPECT_EQ("entry", ReadFile("L.###"));
}

TEST_F(WorkFileTest, DoesNotFollowALinkOfItsName) {
  WriteFile("elsewhere", "must stay");
  MakeLink(Path("elsewhere"), "L.###");
  const FileError error = ErrorOf([&] { WorkFile work(Path("L.###")); });
  EXPECT_EQ(75, error.code());
  EXPECT_EQ("creating " + Path("L.###"), error.place());
  EXPECT_EQ("must stay", ReadFile("elsewhere"));
}

TEST_F(WorkFileTest, CannotBeCreatedInAMissingDirectory) {
  const FileError error = ErrorOf([&] { WorkFile work(Path("no-such-directory/L.###")); });
  EXPECT_EQ(76, error.code());
}

TEST_F(WorkFileTest, TakesThePermissionsOfTheListing) {
  for (mode_t permissions : {0640u, 0664u, 0444u}) {
    WorkFile work(Path("L.###"));
    work.TakeAttributes({permissions, geteuid(), getegid()});
    work.Write("x", 1);
    work.Close();
    EXPECT_EQ(permissions, PermissionsOf(Path("L.###")));
    unlink(Path("L.###").c_str());
  }
}

TEST_F(WorkFileTest, AFailedWriteNamesTheFile) {
  // A file size limit makes the second write fail part way: what fitted is
  // written, then the failure is reported.
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  small.rlim_cur = 10;
  const auto previous_handler = signal(SIGXFSZ, SIG_IGN);
  WorkFile work(Path("L.###"));
  setrlimit(RLIMIT_FSIZE, &small);
  work.Write("12345678", 8);
  const FileError error = ErrorOf([&] { work.Write("abcdefgh", 8); });
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous_handler);
  EXPECT_EQ(75, error.code());
  EXPECT_EQ("writing " + Path("L.###"), error.place());
  EXPECT_EQ("12345678ab", ReadFile("L.###"));
}

using SyncDirectoryTest = ScratchDirectory;

TEST_F(SyncDirectoryTest, SyncsTheDirectoryThatHoldsAFile) {
  WriteFile("L", "x");
  SyncDirectoryOf(Path("L"));
  EnterDirectory();
  SyncDirectoryOf("L");
  SyncDirectoryOf("/L");
}

TEST_F(SyncDirectoryTest, AMissingDirectoryIsAFailure) {
  const FileError error = ErrorOf([&] { SyncDirectoryOf(Path("no-such-directory/L")); });
  EXPECT_EQ(76, error.code());
  EXPECT_EQ("syncing the directory " + Path("no-such-directory"), error.place());
}

std::set<std::string> EntriesOf(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

using AtSignCleanupTest = ScratchDirectory;

TEST_F(AtSignCleanupTest, DeletesOnlyFilesEndingInAtSigns) {
  for (const char* name : {"OLD.@@@", "x.y.@@@", ".@@@", "keep.@@@.txt", "keep@@@", "keep.@@@ ",
                           "keep.@@", "LISTING.DIR"})
    WriteFile(name, "");
  MakeDirectory("directory.@@@");
  MakeDirectory("sub");
  WriteFile("sub/inner.@@@", "");
  WriteFile("sub/target", "stays");
  MakeLink(Path("sub/target"), "link-to-file.@@@");
  MakeLink(Path("sub"), "link-to-directory.@@@");
  MakeLink(Path("gone"), "dangling.@@@");
  EnterDirectory();
  DeleteAtSignFiles();
  EXPECT_EQ(
      (std::set<std::string>{"keep.@@@.txt", "keep@@@", "keep.@@@ ", "keep.@@", "LISTING.DIR",
                             "directory.@@@", "sub", "link-to-directory.@@@", "dangling.@@@"}),
      EntriesOf(root_));
  EXPECT_EQ((std::set<std::string>{"inner.@@@", "target"}), EntriesOf(Path("sub")));
  EXPECT_EQ("stays", ReadFile("sub/target"));
}

TEST_F(AtSignCleanupTest, OfADirectoryWithoutSuchFilesDoesNothing) {
  WriteFile("LISTING.DIR", "x");
  EnterDirectory();
  DeleteAtSignFiles();
  EXPECT_EQ((std::set<std::string>{"LISTING.DIR"}), EntriesOf(root_));
}

using FindConfigFileTest = ScratchDirectory;

TEST_F(FindConfigFileTest, FindsTheFileUnderItsNameOrInAnyLetterCase) {
  const struct {
    std::vector<std::string> files;
    std::vector<std::string> directories;
    std::string found;
  } cases[] = {
      {{}, {}, "dabrin.cfg"},
      {{"dabrin.cfg"}, {}, "dabrin.cfg"},
      {{"DABRIN.CFG"}, {}, "DABRIN.CFG"},
      {{"Dabrin.Cfg", "DABRIN.CFG"}, {}, "DABRIN.CFG"},
      {{"DABRIN.CFG", "dabrin.cfg"}, {}, "dabrin.cfg"},
      {{"dabrin.cfg.bak", "dabrin.cf", "xdabrin.cfg"}, {}, "dabrin.cfg"},
      {{}, {"DABRIN.CFG"}, "dabrin.cfg"},
      {{"Dabrin.cfg"}, {"dabrin.cfg"}, "Dabrin.cfg"},
  };
  EnterDirectory();
  for (const auto& c : cases) {
    std::filesystem::remove_all(root_ + "/case");
    MakeDirectory("case");
    for (const auto& name : c.files)
      WriteFile("case/" + name, "LISTING.DIR\r\n");
    for (const auto& name : c.directories)
      MakeDirectory("case/" + name);
    std::filesystem::current_path(root_ + "/case");
    EXPECT_EQ(c.found, FindConfigFile()) << c.files.size() << " files";
    std::filesystem::current_path(root_);
  }
}

TEST_F(FindConfigFileTest, TheFileMayBeALinkToAFile) {
  WriteFile("real.cfg", "LISTING.DIR\r\n");
  MakeLink(Path("real.cfg"), "DABRIN.CFG");
  EnterDirectory();
  EXPECT_EQ("DABRIN.CFG", FindConfigFile());
}

}  // namespace
}  // namespace dabrin
