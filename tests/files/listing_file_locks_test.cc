#include "files/listing_file_locks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/file_error.h"
#include "files/work_file_claim.h"
#include "support/fake_file_calls.h"
#include "support/scratch_directory.h"

namespace dabrin {
namespace {

// Two conferences' names of one listing, C1/DIR1 and C2/DIR1, and a listing
// of its own, C3/DIR1; the lock files go to "locks", where there is one.
FakeFileCalls SharedListing(bool lock_directory = true) {
  FakeFileCalls calls;
  if (lock_directory) calls.KeepLocksIn("locks");
  for (const char* conference : {"C1", "C2", "C3"})
    calls.MakeDirectory(conference);
  calls.Write("C1/DIR1", "the shared listing\r\n");
  EXPECT_EQ(0, calls.Link("C1/DIR1", "C2/DIR1"));
  calls.Write("C3/DIR1", "a listing of its own\r\n");
  return calls;
}

const std::set<std::string> kListings = {"C1/DIR1", "C2/DIR1", "C3/DIR1"};

std::string LockFileOf(const FakeFileCalls& calls, const std::string& name) {
  return "locks/dabrin.1." + std::to_string(calls.IdentityOf(name).inode) + ".lock";
}

std::set<std::string> ListingsAnd(const std::string& lock_file) {
  std::set<std::string> names = kListings;
  names.insert(lock_file);
  return names;
}

TEST(ListingFileLocks, EveryNameOfAFileTakesItsOneLockFileUntilGivenUp) {
  FakeFileCalls calls = SharedListing();
  const std::string lock_file = LockFileOf(calls, "C1/DIR1");
  {
    ListingFileLocks locks(calls);
    locks.Take({"C1/DIR1", "C2/DIR1", "C1/MISSING"});
    EXPECT_EQ(ListingsAnd(lock_file), calls.Names());
    EXPECT_TRUE(calls.HoldsFlock(lock_file));
    // Readable by all, so that a run of another user can lock it too.
    EXPECT_EQ(0644u, calls.AttributesOf(lock_file).mode);
    // The board's writers lock the listing itself; nothing of this does.
    EXPECT_FALSE(calls.HoldsFlock("C1/DIR1"));
    EXPECT_EQ(F_UNLCK, calls.HeldRecordLock("C1/DIR1"));
  }
  EXPECT_EQ(kListings, calls.Names());
  EXPECT_EQ(0, calls.open_files());
}

TEST(ListingFileLocks, ARunGivenAnyNameOfALockedFileIsTurnedAwayAndAnotherFileIsNot) {
  const std::vector<std::vector<std::string>> second_names = {
      {"C1/DIR1"}, {"C2/DIR1"}, {"C3/DIR1", "C2/DIR1"}};
  for (const std::vector<std::string>& names : second_names) {
    SCOPED_TRACE(names.front() + (names.size() > 1 ? " and " + names.back() : ""));
    FakeFileCalls calls = SharedListing();
    ListingFileLocks first(calls);
    first.Take({"C1/DIR1"});
    FakeFileCalls second_calls = calls.AnotherProcess();
    EXPECT_THROW(ListingFileLocks(second_calls).Take(names), WorkFileHeld);
    EXPECT_EQ(0, second_calls.open_files());
    EXPECT_TRUE(calls.HoldsFlock(LockFileOf(calls, "C1/DIR1")));
    EXPECT_EQ(ListingsAnd(LockFileOf(calls, "C1/DIR1")), calls.Names());
  }
  FakeFileCalls calls = SharedListing();
  ListingFileLocks first(calls);
  first.Take({"C1/DIR1", "C2/DIR1"});
  FakeFileCalls second_calls = calls.AnotherProcess();
  ListingFileLocks second(second_calls);
  EXPECT_NO_THROW(second.Take({"C3/DIR1"}));
  EXPECT_TRUE(second_calls.HoldsFlock(LockFileOf(calls, "C3/DIR1")));
}

// A killed run's lock file holds no lock: the next run takes it, whoever
// made it, and it goes with that run.
TEST(ListingFileLocks, ALeftoverLockFileIsTakenAndGoesAfterwards) {
  for (const uid_t owner : {0u, 1000u}) {
    SCOPED_TRACE("made by user " + std::to_string(owner));
    FakeFileCalls calls = SharedListing();
    const std::string lock_file = LockFileOf(calls, "C1/DIR1");
    calls.Write(lock_file, "");
    calls.Own(lock_file, owner);
    {
      ListingFileLocks locks(calls);
      locks.Take({"C1/DIR1"});
      EXPECT_TRUE(calls.HoldsFlock(lock_file));
    }
    EXPECT_EQ(kListings, calls.Names());
  }
}

TEST(ListingFileLocks, ALockFileThisRunMayNotOpenIsRefusedNamingIt) {
  const struct {
    const char* what;
    int error;
    uid_t owner;
    std::string refusal;
  } cases[] = {
      {"another user's, unreadable", EACCES, 1000, ": left by another user; remove it"},
      {"another user's link", ELOOP, 1000, ": left by another user; remove it"},
      {"a link of this user's", ELOOP, 0, ""},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.what);
    FakeFileCalls calls = SharedListing();
    const std::string lock_file = LockFileOf(calls, "C1/DIR1");
    calls.Write(lock_file, "");
    calls.Own(lock_file, refused.owner);
    calls.FailNext("Open", refused.error);
    ListingFileLocks locks(calls);
    try {
      locks.Take({"C1/DIR1"});
      ADD_FAILURE() << "taken";
    } catch (const LeftByAnotherUser& left) {
      EXPECT_EQ(lock_file + refused.refusal, left.what());
    } catch (const FileError& error) {
      EXPECT_TRUE(refused.refusal.empty()) << error.place();
      EXPECT_EQ("opening " + lock_file, error.place());
    }
    EXPECT_EQ(0, calls.open_files());
    EXPECT_EQ(ListingsAnd(lock_file), calls.Names());
  }
}

// Another program (or run) puts a new file in the listing's place before
// any one call of the lock's: the lock taken is the one of the file the
// name leads to in the end, and no other lock file stays.
TEST(ListingFileLocks, AListingReplacedMeanwhileIsLockedAsItEndsUp) {
  int calls_alone = 0;
  {
    FakeFileCalls calls = SharedListing();
    ListingFileLocks(calls).Take({"C1/DIR1"});
    calls_alone = calls.calls();
  }
  for (int call = 1; call <= calls_alone; ++call) {
    SCOPED_TRACE("replaced before call " + std::to_string(call));
    FakeFileCalls calls = SharedListing();
    FakeFileCalls other = calls.AnotherProcess();
    calls.BeforeCall(call, [&] {
      other.Write("C1/DIR1.new", "the listing written anew\r\n");
      other.Rename("C1/DIR1.new", "C1/DIR1");
    });
    ListingFileLocks locks(calls);
    locks.Take({"C1/DIR1"});
    EXPECT_EQ(ListingsAnd(LockFileOf(calls, "C1/DIR1")), calls.Names());
    EXPECT_TRUE(calls.HoldsFlock(LockFileOf(calls, "C1/DIR1")));
  }
}

// A listing given a new file at every look: another run is replacing it.
class ReplacedAtEveryLook : public FakeFileCalls {
 public:
  int Status(const std::string& name, bool follow_links, FileStatus& status) override {
    if (name == "C1/DIR1") {
      Unlink(name);
      Write(name, "the listing written anew\r\n");
    }
    return FakeFileCalls::Status(name, follow_links, status);
  }
};

TEST(ListingFileLocks, NamesThatKeepLeadingToNewFilesAreHeldByAnotherRun) {
  ReplacedAtEveryLook calls;
  calls.KeepLocksIn("locks");
  calls.Write("C1/DIR1", "the listing\r\n");
  ListingFileLocks locks(calls);
  EXPECT_THROW(locks.Take({"C1/DIR1"}), WorkFileHeld);
  EXPECT_EQ(std::set<std::string>{"C1/DIR1"}, calls.Names());
}

TEST(ListingFileLocks, CoverAddsTheLockOfAFileNotLockedYet) {
  FakeFileCalls calls = SharedListing();
  {
    ListingFileLocks locks(calls);
    locks.Take({"C1/DIR1"});
    const int open = calls.open_files();
    locks.Cover(calls.IdentityOf("C2/DIR1"));
    EXPECT_EQ(open, calls.open_files());
    locks.Cover(calls.IdentityOf("C3/DIR1"));
    EXPECT_TRUE(calls.HoldsFlock(LockFileOf(calls, "C3/DIR1")));
    FakeFileCalls second_calls = calls.AnotherProcess();
    EXPECT_THROW(ListingFileLocks(second_calls).Take({"C3/DIR1"}), WorkFileHeld);
  }
  EXPECT_EQ(kListings, calls.Names());
  EXPECT_EQ(0, calls.open_files());
}

// Without a directory for the lock files, the claim of the work file's name
// is all there is: nothing is made, and nobody is turned away by this.
TEST(ListingFileLocks, WithoutALockDirectoryNothingIsLocked) {
  FakeFileCalls calls = SharedListing(false);
  ListingFileLocks first(calls);
  first.Take({"C1/DIR1"});
  FakeFileCalls second_calls = calls.AnotherProcess();
  EXPECT_NO_THROW(ListingFileLocks(second_calls).Take({"C2/DIR1"}));
  EXPECT_EQ(kListings, calls.Names());
  EXPECT_EQ(0, calls.open_files());
}

// DABRIN_LOCK_DIR set for one test, as it was before afterwards.
class LockDirectorySetting {
 public:
  explicit LockDirectorySetting(const std::string& directory) {
    if (const char* value = std::getenv(kName)) previous_ = value;
    setenv(kName, directory.c_str(), 1);
  }
  ~LockDirectorySetting() {
    if (previous_)
      setenv(kName, previous_->c_str(), 1);
    else
      unsetenv(kName);
  }
  LockDirectorySetting(const LockDirectorySetting&) = delete;
  LockDirectorySetting& operator=(const LockDirectorySetting&) = delete;

 private:
  static constexpr char kName[] = "DABRIN_LOCK_DIR";
  std::optional<std::string> previous_;
};

// A directory writable by all with the sticky bit, as /run/lock is.
class ListingFileLocksOnTheHost : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    ASSERT_EQ(0, chmod(root_.c_str(), 0755));
    MakeDirectory("locks");
    ASSERT_EQ(0, chmod(Path("locks").c_str(), 01777));
    WriteFile("DIR1", "the listing\r\n");
  }

  std::string LockFile() const {
    struct stat status;
    EXPECT_EQ(0, stat(Path("DIR1").c_str(), &status));
    return "locks/dabrin." + std::to_string(status.st_dev) + "." + std::to_string(status.st_ino) +
           ".lock";
  }
};

// 0 while another open file holds an flock lock on `path`.
int LockedElsewhere(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 2;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held ? 0 : 1;
}

TEST_F(ListingFileLocksOnTheHost, TheLockFileIsNamedByDeviceAndInodeAndGoesAfterwards) {
  const LockDirectorySetting setting(Path("locks"));
  {
    ListingFileLocks locks(PosixFileCalls());
    locks.Take({Path("DIR1")});
    struct stat status;
    ASSERT_EQ(0, lstat(Path(LockFile()).c_str(), &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(0644u, status.st_mode & 07777);
    EXPECT_EQ(0, LockedElsewhere(Path(LockFile())));
    EXPECT_EQ(1, LockedElsewhere(Path("DIR1")));
  }
  EXPECT_FALSE(Exists(LockFile()));
}

// Whatever the umask, another user's run can open the lock file to lock it.
TEST_F(ListingFileLocksOnTheHost, TheLockFileIsReadableByAllUnderAnyUmask) {
  const LockDirectorySetting setting(Path("locks"));
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    const mode_t before = umask(mask);
    ListingFileLocks locks(PosixFileCalls());
    locks.Take({Path("DIR1")});
    umask(before);
    struct stat status;
    ASSERT_EQ(0, lstat(Path(LockFile()).c_str(), &status));
    EXPECT_EQ(0644u, status.st_mode & 07777);
  }
}

TEST_F(ListingFileLocksOnTheHost, AMissingLockDirectoryIsNoFailure) {
  const LockDirectorySetting setting(Path("no-such-directory"));
  ListingFileLocks locks(PosixFileCalls());
  EXPECT_NO_THROW(locks.Take({Path("DIR1")}));
  EXPECT_FALSE(Exists("no-such-directory"));
}

// A run of a user who may make no file in the lock directory (or not even
// look into it), and finds no lock file there, locks nothing and goes on.
TEST_F(ListingFileLocksOnTheHost, ALockDirectoryThisUserMayNotWriteToIsNoFailure) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  const LockDirectorySetting setting(Path("locks"));
  for (const mode_t mode : {0755, 0700}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ASSERT_EQ(0, chmod(Path("locks").c_str(), mode));
    const int result = RunWithoutPrivileges([&] {
      try {
        ListingFileLocks(PosixFileCalls()).Take({Path("DIR1")});
      } catch (...) {
        return 1;
      }
      return 0;
    });
    ASSERT_NE(kCouldNotDropPrivileges, result);
    EXPECT_EQ(0, result);
    EXPECT_FALSE(Exists(LockFile()));
  }
}

// Made by root for a run of root's, a lock file is locked by a run of
// another user through a descriptor for reading, and stays: the sticky bit
// lets only its owner delete it.
TEST_F(ListingFileLocksOnTheHost, AnotherUsersRunLocksTheLockFileForReadingAndLeavesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  const LockDirectorySetting setting(Path("locks"));
  WriteFile(LockFile(), "");
  ASSERT_EQ(0, chmod(Path(LockFile()).c_str(), 0644));
  const std::string lock_file = Path(LockFile());
  const int result = RunWithoutPrivileges([&] {
    ListingFileLocks locks(PosixFileCalls());
    try {
      locks.Take({Path("DIR1")});
    } catch (...) {
      return 3;
    }
    return LockedElsewhere(lock_file);
  });
  ASSERT_NE(kCouldNotDropPrivileges, result);
  EXPECT_EQ(0, result);
  EXPECT_TRUE(Exists(LockFile()));
}

// A link planted under a lock file's name in the shared directory is never
// followed: the run is refused, and the file it points to is not touched.
TEST_F(ListingFileLocksOnTheHost, ALinkUnderTheLockFilesNameIsNeverFollowed) {
  const LockDirectorySetting setting(Path("locks"));
  WriteFile("target", "");
  ASSERT_EQ(0, chmod(Path("target").c_str(), 0600));
  MakeLink(Path("target"), LockFile());
  ListingFileLocks locks(PosixFileCalls());
  EXPECT_ANY_THROW(locks.Take({Path("DIR1")}));
  struct stat status;
  ASSERT_EQ(0, stat(Path("target").c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 07777);
  EXPECT_EQ(1, LockedElsewhere(Path("target")));
}

}  // namespace
}  // namespace dabrin
