#include "files/composed_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/fake_file_calls.h"
#include "support/scratch_files.h"

namespace dabrin {
namespace {

// Reads on from the descriptor's present position until a call gives no bytes or fails. A failure
// ends the loop just as the end of the file does, so it shows up only as a string shorter than
// expected.
std::string ReadAll(FakeFileCalls& calls, int fd) {
  std::string bytes;
  char buffer[64];
  std::size_t count = 0;
  while (calls.Read(fd, buffer, sizeof buffer, count) == 0 && count > 0)
    bytes.append(buffer, count);
  return bytes;
}

TEST(SecondNameRefused, OneListForEveryRefusalOfASecondName) {
  for (const int error : {EPERM, EOPNOTSUPP, EMLINK, ENOSYS})
    EXPECT_TRUE(SecondNameRefused(error)) << std::strerror(error);
  // Zero and these errors are no refusal: they must reach the caller instead of starting a
  // fallback. ENOSPC, for one, ends the emulated rename further down.
  for (const int error : {0, EEXIST, ENOENT, ENOSPC, EIO, EACCES, EXDEV})
    EXPECT_FALSE(SecondNameRefused(error)) << std::strerror(error);
}

// However the file system renames, the new name never replaces a file, and
// a rename that fails leaves both names as they were.
TEST(RenameNoReplace, NeverReplacesWhateverTheFileSystemLacks) {
  // The flags add up from row to row. With neither, the direct call does the work; without
  // no-replace renames, a second name is made and the old one removed; without links as well, only
  // a test followed by a plain rename is left.
  const struct {
    const char* what;
    bool no_replace_refused;
    bool links_refused;
  } systems[] = {
      {"renameat2 refuses to replace", false, false},
      {"a second name, then the old one removed", true, false},
      {"a test just before a rename", true, true},
  };
  for (const auto& system : systems) {
    SCOPED_TRACE(system.what);
    FakeFileCalls calls;
    if (system.no_replace_refused) calls.RefuseRenameNoReplace();
    if (system.links_refused) calls.RefuseHardLinks();
    calls.Write("L.###", "new");
    calls.Write("L.BAK", "backup");
    // The refused rename comes first, since it must leave "L.###" in place for the successful one
    // to "L" that follows.
    EXPECT_EQ(EEXIST, RenameNoReplace(calls, "L.###", "L.BAK"));
    EXPECT_EQ("new", calls.Contents("L.###"));
    EXPECT_EQ("backup", calls.Contents("L.BAK"));
    EXPECT_EQ(0, RenameNoReplace(calls, "L.###", "L"));
    EXPECT_EQ((std::set<std::string>{"L", "L.BAK"}), calls.Names());
    EXPECT_EQ("new", calls.Contents("L"));
    FileStatus status;
    ASSERT_EQ(0, calls.Status("L", true, status));
    // A rename by way of a second name has two links for a moment. A count of 1 shows that the old
    // name is really gone and not just hidden from the list.
    EXPECT_EQ(1u, status.links);
    EXPECT_EQ(ENOENT, RenameNoReplace(calls, "missing", "M"));
    EXPECT_FALSE(calls.Exists("M"));
  }
}

TEST(RenameNoReplace, TheEmulationTakesBackTheSecondNameWhereTheOldStays) {
  FakeFileCalls calls;
  calls.RefuseRenameNoReplace();
  calls.Write("L.###", "new");
  // Only the next Unlink fails, the one for the old name "L.###". The emulation then has to unlink
  // the new name "L", and that second call goes through.
  calls.FailNext("Unlink", EBUSY);
  EXPECT_EQ(EBUSY, RenameNoReplace(calls, "L.###", "L"));
  EXPECT_EQ((std::set<std::string>{"L.###"}), calls.Names());
}

// The same refusals that make the backup a copy make the emulation rename.
TEST(RenameNoReplace, EveryRefusalOfASecondNameFallsBackToARename) {
  for (const int refusal : {EPERM, EOPNOTSUPP, EMLINK, ENOSYS}) {
    SCOPED_TRACE(std::strerror(refusal));
    FakeFileCalls calls;
    calls.RefuseRenameNoReplace();
    calls.Write("L.###", "new");
    calls.FailNext("Link", refusal);
    EXPECT_EQ(0, RenameNoReplace(calls, "L.###", "L"));
    EXPECT_EQ((std::set<std::string>{"L"}), calls.Names());
    // The single plain Rename proves that the fallback was taken, as the result and the names
    // would look the same after a successful link and unlink.
    EXPECT_EQ(1, calls.calls_of("Rename"));
  }
}

TEST(RenameNoReplace, AFailedSecondNameThatIsNoRefusalEndsTheEmulation) {
  FakeFileCalls calls;
  calls.RefuseRenameNoReplace();
  calls.Write("L.###", "new");
  calls.FailNext("Link", ENOSPC);
  // A full disk says nothing about whether links are supported, so the error is handed on
  // unchanged and no Rename is tried.
  EXPECT_EQ(ENOSPC, RenameNoReplace(calls, "L.###", "L"));
  EXPECT_EQ((std::set<std::string>{"L.###"}), calls.Names());
  EXPECT_EQ(0, calls.calls_of("Rename"));
}

TEST(Exchange, AFileSystemWithoutItAnswersEinval) {
  // Three ways to say "not supported" become one answer, so a caller has just EINVAL to test for.
  for (const int error : {ENOSYS, EOPNOTSUPP, EINVAL}) {
    FakeFileCalls calls;
    calls.Write("A", "a");
    calls.Write("B", "b");
    calls.FailNext("Renameat2", error);
    EXPECT_EQ(EINVAL, Exchange(calls, "A", "B")) << std::strerror(error);
  }
  FakeFileCalls calls;
  calls.Write("A", "a");
  calls.Write("B", "b");
  EXPECT_EQ(0, Exchange(calls, "A", "B"));
  EXPECT_EQ("b", calls.Contents("A"));
  EXPECT_EQ("a", calls.Contents("B"));
}

// Another program's lock, by kind, as the second process of the fake takes
// it on the file "L".
enum class OtherLock { None, Flock, ReadRecord, WriteRecord, Held };

// Sets up the conflicting lock before the code under test runs. The descriptor opened here is left
// open on purpose: closing it would give up the lock. An ASSERT that fails in here returns from
// this helper only, not from the calling test.
void TakeOtherLock(FakeFileCalls& calls, FakeFileCalls& other, OtherLock kind) {
  // This kind is arranged through the first object, not through a descriptor of the other process,
  // so it returns before anything is opened.
  if (kind == OtherLock::Held) calls.Hold("L");
  if (kind == OtherLock::None || kind == OtherLock::Held) return;
  int fd = -1;
  ASSERT_EQ(0, other.Open("L", O_RDWR, fd));
  if (kind == OtherLock::Flock) {
    ASSERT_EQ(0, other.Flock(fd, LOCK_EX | LOCK_NB));
    return;
  }
  // Zeroed fields make the lock cover the whole file, from offset 0 with length 0, which means up
  // to the end however far it grows. Open file description locks also require l_pid to be 0.
  struct flock lock = {};
  lock.l_type = kind == OtherLock::ReadRecord ? F_RDLCK : F_WRLCK;
  ASSERT_EQ(0, other.RecordLock(fd, F_OFD_SETLK, lock));
}

// A listing held open for writing takes both locks; one that may only be
// read takes an flock and a read lock, and looks for another's read lock
// itself, which its own read lock would not meet.
// A lock file or a new work file, once locked, is still under its name only
// while nothing deleted it or put another file in its place: on the fake,
// whose device has no major number (as NFS and tmpfs have none), by a look at
// the name; on the host's disk, where the scratch directory is on a block
// device, by the link count the descriptor tells.
TEST(NameStillLeadsTo, OnlyWhileNothingDeletedTheFileOrReplacedIt) {
  // The two flags give four combinations, and only the one with both false leaves the name leading
  // to the open file.
  struct Case {
    const char* what;
    bool deleted;
    bool replaced;  // another file renamed over the name
  };
  const Case cases[] = {{"named", false, false},
                        {"deleted", true, false},
                        {"replaced", false, true},
                        {"deleted, a new file made under the name", true, true}};
  ScopedTempDir scratch;
  FakeFileCalls fake;
  fake.MakeDirectory("C1");
  // The cast gives both list elements the same pointer type, without which the type of the braced
  // list could not be deduced.
  for (FileCalls* calls : {static_cast<FileCalls*>(&fake), &PosixFileCalls()}) {
    const std::string directory = calls == &fake ? std::string("C1") : scratch.path().string();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (calls == &fake ? ", fake" : ", host"));
      const std::string path = directory + "/LOCK", other = directory + "/OTHER";
      int fd = -1, other_fd = -1;
      ASSERT_EQ(0, calls->CreateNew(path, fd));
      // Deleting comes before replacing. With both flags set the other file therefore moves to a
      // free name, while with "replaced" alone it is renamed over the existing one.
      if (c.deleted) {
        ASSERT_EQ(0, calls->Unlink(path));
      }
      if (c.replaced) {
        ASSERT_EQ(0, calls->CreateNew(other, other_fd));
        ASSERT_EQ(0, calls->Rename(other, path));
      }
      FileStatus open;
      EXPECT_EQ(!c.deleted && !c.replaced, NameStillLeadsTo(*calls, path, fd, open));
      calls->Close(fd);
      if (other_fd >= 0) calls->Close(other_fd);
      // The result is not checked, because in the "deleted" case no file is left under the name.
      // Removing it in the other cases lets CreateNew succeed in the next round.
      calls->Unlink(path);
    }
  }
}

TEST(OpenLocked, TakesBothLocksOrNone) {
  // A lock of another process, whatever its kind, must make the open fail at once with EWOULDBLOCK
  // instead of waiting. Even a read record lock stands in the way of a read-only open, although
  // two read locks would be compatible with each other.
  const struct {
    OtherLock other;
    bool read_only;
    int error;
  } cases[] = {
      {OtherLock::None, false, 0},
      {OtherLock::None, true, 0},
      {OtherLock::Flock, false, EWOULDBLOCK},
      {OtherLock::Flock, true, EWOULDBLOCK},
      {OtherLock::ReadRecord, false, EWOULDBLOCK},
      {OtherLock::ReadRecord, true, EWOULDBLOCK},
      {OtherLock::WriteRecord, true, EWOULDBLOCK},
      {OtherLock::Held, false, EWOULDBLOCK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "other lock " << static_cast<int>(c.other)
                                    << (c.read_only ? ", read-only" : ""));
    FakeFileCalls calls;
    calls.Write("L", "listing");
    FakeFileCalls other = calls.AnotherProcess();
    TakeOtherLock(calls, other, c.other);
    // As user 1000 the process may only read the listing, which belongs to user 0. This is what
    // turns the expected record lock from a write lock into a read lock.
    if (c.read_only) calls.RunAs(1000);
    int fd = -1;
    EXPECT_EQ(c.error, OpenLocked(calls, "L", fd));
    if (c.error != 0) {
      // Failing halfway must leave nothing behind: the caller's descriptor stays at -1, and the
      // file opened for the attempt is closed again, which also drops a lock already taken.
      EXPECT_EQ(-1, fd);
      EXPECT_EQ(0, calls.open_files());
      continue;
    }
    EXPECT_TRUE(calls.HoldsFlock("L"));
    // A write record lock needs a descriptor open for writing, so a read-only open can hold no
    // more than a read lock.
    EXPECT_EQ(c.read_only ? F_RDLCK : F_WRLCK, calls.HeldRecordLock("L"));
  }
}

TEST(OpenLocked, FallsBackWhereALockKindIsMissing) {
  FakeFileCalls calls;
  calls.Write("L", "listing");
  // Without open file description locks the write record lock must still be there in the end, so
  // another kind of record lock has to take over.
  calls.RefuseOfdLocks();
  int fd = -1;
  ASSERT_EQ(0, OpenLocked(calls, "L", fd));
  EXPECT_EQ(F_WRLCK, calls.HeldRecordLock("L"));

  // NFS takes no flock on some descriptors: the record lock alone holds.
  FakeFileCalls nfs;
  nfs.Write("L", "listing");
  nfs.FailNext("Flock", EBADF);
  ASSERT_EQ(0, OpenLocked(nfs, "L", fd));
  EXPECT_FALSE(nfs.HoldsFlock("L"));
  EXPECT_EQ(F_WRLCK, nfs.HeldRecordLock("L"));

  // Opening to lock does not create the file: a missing listing is reported as ENOENT.
  FakeFileCalls missing;
  EXPECT_EQ(ENOENT, OpenLocked(missing, "L", fd));
}

TEST(TestLocks, AnyLockOfAnotherCountsAndNoneStays) {
  for (const OtherLock kind : {OtherLock::None, OtherLock::Flock, OtherLock::ReadRecord,
                               OtherLock::WriteRecord, OtherLock::Held}) {
    SCOPED_TRACE(static_cast<int>(kind));
    FakeFileCalls calls;
    calls.Write("L", "listing");
    FakeFileCalls other = calls.AnotherProcess();
    TakeOtherLock(calls, other, kind);
    bool held = true;
    EXPECT_EQ(0, TestLocks(calls, "L", held));
    EXPECT_EQ(kind != OtherLock::None, held);
    EXPECT_EQ(0, calls.open_files());
  }
  FakeFileCalls calls;
  bool held = true;
  EXPECT_EQ(ENOENT, TestLocks(calls, "L", held));
  // After an error the answer is reset to false, so a caller must look at the return value before
  // trusting it.
  EXPECT_FALSE(held);
}

TEST(TestLocks, TheOpenFilesOwnLocksDoNotCountAndTheProbeLeavesNone) {
  FakeFileCalls calls;
  calls.Write("L", "listing");
  int fd = -1;
  ASSERT_EQ(0, OpenLocked(calls, "L", fd));
  bool held = true;
  // Asked through the descriptor that owns the locks, the answer is no, since a lock does not
  // conflict with its own open file.
  EXPECT_EQ(0, TestLocksOf(calls, fd, held));
  EXPECT_FALSE(held);

  int probe = -1;
  // A second open of the same file in the same process counts as a stranger. Both lock kinds
  // belong to the open file and not to the process, so the locks of fd are seen from here.
  ASSERT_EQ(0, calls.OpenForReading("L", probe));
  EXPECT_EQ(0, TestLocksOf(calls, probe, held));
  EXPECT_TRUE(held);
  // Closing fd releases its locks. The probe now finds none, and the last check shows that it
  // keeps none of its own after testing.
  calls.Close(fd);
  EXPECT_EQ(0, TestLocksOf(calls, probe, held));
  EXPECT_FALSE(held);
  EXPECT_FALSE(calls.HoldsFlock("L"));
}

// The files are "d/L" in the directory "d", of the owner 0 unless the case
// says; this process acts as the user 1000.
TEST(TestReplaceable, TheStickyBitAndTheFixedFlagsRefuse) {
  // In a sticky directory a file can be replaced only by the owner of the file, the owner of the
  // directory or a privileged user. The rows vary one owner at a time: with user 1000 acting, 0
  // and 0 refuse, while 1000 on either side allows.
  const struct {
    const char* what;
    void (*arrange)(FakeFileCalls&);
    int error;
  } cases[] = {
      {"a missing file", [](FakeFileCalls& calls) { calls.Unlink("d/L"); }, 0},
      {"another user's file", [](FakeFileCalls&) {}, 0},
      {"a directory", [](FakeFileCalls& calls) { calls.MakeDirectory("d/L"); }, EISDIR},
      {"another user's file in another's sticky directory",
       [](FakeFileCalls& calls) { calls.MakeSticky("d", 0); }, EPERM},
      {"another user's file in one's own sticky directory",
       [](FakeFileCalls& calls) { calls.MakeSticky("d", 1000); }, 0},
      {"one's own file in another's sticky directory",
       [](FakeFileCalls& calls) {
         calls.MakeSticky("d", 0);
         calls.Own("d/L", 1000);
       },
       0},
      {"an immutable file", [](FakeFileCalls& calls) { calls.Protect("d/L"); }, EPERM},
      {"an immutable file that statx does not tell of",
       [](FakeFileCalls& calls) {
         calls.Protect("d/L");
         // With the flags missing from the status, the immutable file must be recognized in
         // another way, and the answer stays EPERM.
         calls.HideFlagsFromStatus();
       },
       EPERM},
      {"a file statx cannot look at",
       [](FakeFileCalls& calls) { calls.FailNext("StatusWithFlags", EACCES); }, EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileCalls calls;
    calls.MakeDirectory("d");
    calls.Write("d/L", "listing");
    c.arrange(calls);
    // The user changes only after the case is arranged, so the preparation still runs as root and
    // is not subject to the rights of user 1000.
    calls.RunAs(1000);
    EXPECT_EQ(c.error, TestReplaceable(calls, "d/L"));
    EXPECT_EQ(0, calls.open_files());
  }
}

TEST(TestReplaceable, RootIsNotHeldBackByTheStickyBit) {
  FakeFileCalls calls;
  calls.MakeDirectory("d");
  calls.MakeSticky("d", 1000);
  calls.Write("d/L", "listing");
  calls.Own("d/L", 1000);
  EXPECT_EQ(0, TestReplaceable(calls, "d/L"));
  // Neither the file nor the directory belongs to root here, so the sticky rule would refuse an
  // ordinary third user. For root no Status call is made at all.
  EXPECT_EQ(0, calls.calls_of("Status"));
}

TEST(CompareContents, ReadsBothFilesWhole) {
  const std::string large(3 << 20, 'x');
  // The large rows hold 3 << 20 = 3145728 bytes. In the last one, dropping a byte in front and
  // adding "y" keeps the size equal, so the difference lies in the final byte alone and is found
  // only by reading to the end.
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"", "", true},
      {"listing", "listing", true},
      {"listing", "listinG", false},
      {"listing", "listing and more", false},
      {large, large, true},
      {large, large + "x", false},
      {large, large.substr(1) + "y", false},
  };
  for (const auto& c : cases) {
    FakeFileCalls calls;
    calls.Write("A", c.a);
    calls.Write("B", c.b);
    bool same = !c.same;
    EXPECT_EQ(0, CompareContents(calls, "A", "B", same));
    EXPECT_EQ(c.same, same) << c.a.size() << " and " << c.b.size() << " bytes";
    EXPECT_EQ(0, calls.open_files());
  }
  FakeFileCalls calls;
  calls.Write("A", "a");
  bool same = true;
  EXPECT_EQ(ENOENT, CompareContents(calls, "A", "B", same));
  EXPECT_FALSE(same);
  // "A" could be opened before "B" turned out to be missing, and must be closed again on that path
  // too.
  EXPECT_EQ(0, calls.open_files());
}

TEST(SyncDirectoryOf, AFileSystemThatCannotSyncADirectoryCountsAsSuccess) {
  const struct {
    const char* failing;
    int error;
    int result;
  } cases[] = {
      {"", 0, 0},         {"Sync", EINVAL, 0},      {"Sync", EROFS, 0},
      {"Sync", EIO, EIO}, {"Open", ENOENT, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.failing << " " << c.error);
    FakeFileCalls calls;
    calls.MakeDirectory("d");
    calls.Write("d/L", "listing");
    if (c.error != 0) calls.FailNext(c.failing, c.error);
    EXPECT_EQ(c.result, SyncDirectoryOf(calls, "d/L"));
    // The count covers syncs that were carried out. EINVAL and EROFS therefore give a result of 0
    // and yet a count of 0.
    EXPECT_EQ(c.error == 0 ? 1 : 0, calls.directory_syncs());
    EXPECT_EQ(0, calls.open_files());
  }
}

// Either way no name leads to the spool.
TEST(CreateTemporary, ANamedFileDeletedAtOnceWhereTmpfileIsUnknown) {
  for (const int refusal : {0, EOPNOTSUPP, EISDIR, EINVAL}) {
    SCOPED_TRACE(std::strerror(refusal));
    FakeFileCalls calls;
    calls.MakeDirectory("spool");
    // The first Open asks for a file without a name. With refusal 0 it succeeds and CreateUnique
    // is not needed; each of the other errors leads to exactly one CreateUnique.
    if (refusal != 0) calls.FailNext("Open", refusal);
    int fd = -1;
    ASSERT_EQ(0, CreateTemporary(calls, "spool", fd));
    EXPECT_EQ(refusal != 0 ? 1 : 0, calls.calls_of("CreateUnique"));
    EXPECT_TRUE(calls.Names().empty());
    std::size_t count = 0;
    // The descriptor must stay usable although its name is gone, as a deleted file lives on until
    // it is closed.
    EXPECT_EQ(0, calls.Write(fd, "line", 4, count));
    EXPECT_EQ(0, calls.Close(fd));
  }
  FakeFileCalls calls;
  // EACCES speaks of the directory and not of a missing feature, so it is returned without trying
  // a named file.
  calls.FailNext("Open", EACCES);
  int fd = -1;
  EXPECT_EQ(EACCES, CreateTemporary(calls, ".", fd));
  EXPECT_EQ(0, calls.calls_of("CreateUnique"));
}

TEST(OpenToLock, ForWritingWhereAllowedElseForReading) {
  // The first three refusals concern writing only, so a second open for reading can still work.
  // ELOOP means that the name is a link, which must not be followed, so it ends the attempt after
  // one call.
  const struct {
    const char* what;
    int refusal;
    bool second_open;
  } cases[] = {
      {"a file it may write", 0, false}, {"a file it may only read", EACCES, true},
      {"a directory", EISDIR, true},     {"a running program", ETXTBSY, true},
      {"a link", ELOOP, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileCalls calls;
    calls.Write("L.###", "leftover");
    if (c.refusal != 0) calls.FailNext("Open", c.refusal);
    int fd = -1;
    EXPECT_EQ(c.refusal == ELOOP ? ELOOP : 0, OpenToLock(calls, "L.###", fd));
    EXPECT_EQ(c.second_open ? 2 : 1, calls.calls_of("Open"));
  }
}

TEST(ReopenForReading, OpensTheFileAgainOfItsOwnWithNoNameLeft) {
  FakeFileCalls calls;
  calls.Write("L", "previous listing");
  int fd = -1;
  ASSERT_EQ(0, OpenLocked(calls, "L", fd));
  // With the name removed, the file can be reached only through the open descriptor, not by its
  // path.
  ASSERT_EQ(0, calls.Unlink("L"));
  int reopened = -1;
  ASSERT_EQ(0, ReopenForReading(calls, fd, reopened));
  EXPECT_NE(fd, reopened);
  EXPECT_EQ("previous listing", ReadAll(calls, reopened));
  bool held = false;
  // The reopened descriptor is an open file of its own, so the locks held by fd count as another's
  // when asked through it.
  EXPECT_EQ(0, TestLocksOf(calls, reopened, held));
  EXPECT_TRUE(held);
  EXPECT_EQ(ENOENT, ReopenForReading(calls, 999, reopened));
}

TEST(TestOpenForWriting, TheLeaseTellsOfAWriterAndIsGivenBack) {
  FakeFileCalls calls;
  calls.Write("L", "listing");
  int fd = -1;
  ASSERT_EQ(0, calls.OpenForReading("L", fd));
  bool open = true;
  EXPECT_EQ(0, TestOpenForWriting(calls, fd, open));
  EXPECT_FALSE(open);
  // One call takes the lease and the second gives it back; a lease left in place would get in the
  // way of a later writer.
  EXPECT_EQ(2, calls.calls_of("SetLease"));

  int locked = -1;
  ASSERT_EQ(0, OpenLocked(calls, "L", locked));
  calls.WriterWaitsFor("L", "upload");
  EXPECT_EQ(0, TestOpenForWriting(calls, fd, open));
  EXPECT_TRUE(open);

  // A file of another user, or on NFS: the system cannot tell.
  calls.FailNext("SetLease", EACCES);
  EXPECT_EQ(EACCES, TestOpenForWriting(calls, fd, open));
  calls.FailNext("SetLeaseSignal", EINVAL);
  EXPECT_EQ(EINVAL, TestOpenForWriting(calls, fd, open));
}

TEST(LockWaiters, FindsEachFileWaitedForInOneLook) {
  FakeFileCalls calls;
  calls.Write("DIR1", "listing");
  calls.Write("DIR2", "listing");
  calls.Write("DIR3", "listing");
  int fd = -1;
  ASSERT_EQ(0, OpenLocked(calls, "DIR3", fd));
  calls.WriterWaitsFor("DIR3", "upload");
  const std::vector<FileIdentity> files = {calls.IdentityOf("DIR1"), calls.IdentityOf("DIR2"),
                                           calls.IdentityOf("DIR3")};
  std::vector<bool> waiting;
  EXPECT_EQ(0, LockWaiters(calls, files, waiting));
  EXPECT_EQ((std::vector<bool>{false, false, true}), waiting);
  // One open serves all three files, however long the list is. The one descriptor still open
  // afterwards is fd, which holds the lock on "DIR3".
  EXPECT_EQ(1, calls.calls_of("OpenForReading"));
  EXPECT_EQ(1, calls.open_files());

  calls.FailNext("OpenForReading", ENOENT);
  EXPECT_EQ(ENOENT, LockWaiters(calls, files, waiting));
  // The failed look also wipes the true left from the call before, and still gives one entry per
  // file.
  EXPECT_EQ((std::vector<bool>{false, false, false}), waiting);

  // An empty list is answered without a single call, and the old entries are cleared.
  const int before = calls.calls();
  EXPECT_EQ(0, LockWaiters(calls, {}, waiting));
  EXPECT_TRUE(waiting.empty());
  EXPECT_EQ(before, calls.calls());
}

// A list longer than the first look's buffer is asked for again in one of
// its size; a file system that keeps no attributes has none.
TEST(AttributeNames, EveryNameHoweverLongTheList) {
  FakeFileCalls calls;
  calls.Write("L", "listing");
  FakeFileCalls::Attributes attributes;
  attributes.acl = true;
  // Each name has 206 or 207 characters, 5 for the prefix, 200 letters and one or two digits, so
  // the list comes to more than 20000 bytes. With the access list's attribute there are 101 names.
  for (int i = 0; i < 100; ++i)
    attributes.others.insert("user." + std::string(200, 'a') + std::to_string(i));
  calls.SetAttributes("L", attributes);
  int fd = -1;
  ASSERT_EQ(0, calls.OpenForReading("L", fd));
  std::vector<std::string> names;
  EXPECT_EQ(0, AttributeNames(calls, fd, names));
  EXPECT_EQ(101u, names.size());
  EXPECT_EQ(1, std::count(names.begin(), names.end(), kAccessAclAttribute));
  // The first look finds its buffer too short, so the size is asked for next and the list itself
  // after that.
  EXPECT_EQ(3, calls.calls_of("ListAttributes"));

  calls.FailNext("ListAttributes", ENOTSUP);
  EXPECT_EQ(0, AttributeNames(calls, fd, names));
  // The 101 names of the earlier call must be gone, so the vector is cleared even when the result
  // is success without a list.
  EXPECT_TRUE(names.empty());
  calls.FailNext("ListAttributes", EIO);
  EXPECT_EQ(EIO, AttributeNames(calls, fd, names));
}

}  // namespace
}  // namespace dabrin
