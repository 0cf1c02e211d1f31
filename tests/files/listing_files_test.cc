/*
 * Tries the files a run works with on a real scratch directory, and in one test on a fake set of
 * file calls that can be told to fail. The input side opens a listing or config file, reads it to
 * the end and compares its identity with a later look at the same name. The work file side follows
 * L.### from claim through writes, flush or sync to close, discard or becoming the listing L, in
 * several tests once per write form. Further tests cover the attributes it takes from the listing,
 * the unchanged check, link resolution, the cleanup of .@@@ files and the search for the config
 * file. Error codes are compared as numbers: 53 for a missing file, 70 for a refused permission,
 * 75 for another access error, 76 for a missing directory.
 */
#include "files/listing_files.h"

#include <optional>

#include "files/previous_listing_hold.h"
#include "files/work_file.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "files/composed_calls.h"
#include "files/config_file.h"
#include "files/current_directory.h"
#include "files/file_attributes.h"
#include "files/file_error.h"
#include "files/guarded_ops.h"
#include "files/unchanged_check.h"
#include "support/fake_file_calls.h"
#include "support/scratch_directory.h"
#include "support/write_forms.h"

namespace dabrin {
namespace {

// Reads until a read gives 0 bytes, the sign of the end. A short read is no end: only the bytes
// counted are appended. `chunk` must not be 0, or the first read would look like the end.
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
  // Reached only when nothing was thrown. The test is marked failed, and the caller still gets an
  // error, of code 0, to compare.
  ADD_FAILURE() << "no FileError";
  return FileError(0, "");
}

// The ACL as text, so that two files' entries can be compared with one EXPECT_EQ. libacl allocates
// both the ACL and its text, and each is released with acl_free.
std::string AclText(const std::string& path) {
  acl_t file_acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  char* text = acl_to_text(file_acl, nullptr);
  std::string result = text;
  acl_free(text);
  acl_free(file_acl);
  return result;
}

// The nine permission bits. On a file with an ACL the group's three are the ACL's mask, not the
// group's own entry.
mode_t PermissionsOf(const std::string& path) {
  struct stat status;
  stat(path.c_str(), &status);
  return status.st_mode & 0777;
}

using InputFileTest = ScratchDirectory;

TEST_F(InputFileTest, ReadsTheWholeFileInPiecesOfAnySize) {
  std::string content;
  // The bytes repeat every 251, a period no chunk size below is a multiple of, so a piece skipped,
  // repeated or put in the wrong order shows in the comparison.
  for (int i = 0; i < 3000; ++i)
    content += static_cast<char>(i % 251);
  WriteFile("LISTING.DIR", content);
  // 3000 bytes are 428 reads of 7 and a last one of 4; the two large sizes ask for more than the
  // whole file at once.
  for (std::size_t chunk : {1u, 7u, 5120u, 65536u}) {
    ListingFile listing(PosixFileCalls(), Path("LISTING.DIR"));
    EXPECT_EQ(content, ReadAll(listing, chunk)) << chunk;
    // At the end a further read must go on giving 0.
    char byte;
    EXPECT_EQ(0u, listing.Read(&byte, 1));
  }
}

TEST_F(InputFileTest, RemembersTheFileAsItWasWhenOpened) {
  WriteFile("LISTING.DIR", "entry\r\n");
  chmod(Path("LISTING.DIR").c_str(), 0640);
  ListingFile listing(PosixFileCalls(), Path("LISTING.DIR"));
  EXPECT_EQ(FileOperations(PosixFileCalls()).Identify(Path("LISTING.DIR")), listing.identity());
  EXPECT_EQ(7, listing.identity().size);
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
      {Path("sub"), 75, "opening " + Path("sub")},
  };
  for (const auto& c : cases) {
    // Opening and reading are both inside the action, so the failure may come from either; the
    // place must say "opening" all the same.
    const FileError error = ErrorOf([&] {
      ConfigFile file(PosixFileCalls(), c.path);
      ReadAll(file, 100);
    });
    EXPECT_EQ(c.code, error.code()) << c.path;
    EXPECT_EQ(c.place, error.place());
  }
}

TEST_F(InputFileTest, AFileWithoutReadPermissionCannotBeOpened) {
  WriteFile("LISTING.DIR", "x");
  chmod(Path("LISTING.DIR").c_str(), 0);
  // The other user must be able to pass through the directory, so that the refusal comes from the
  // file's own mode of 0.
  chmod(root_.c_str(), 0755);
  // The action's int is how the outcome comes back: the error's code, or 0 when the file could be
  // opened after all.
  const int code = RunWithoutPrivileges([&] {
    try {
      ListingFile listing(PosixFileCalls(), Path("LISTING.DIR"));
    } catch (const FileError& error) {
      return error.code();
    }
    return 0;
  });
  if (code == kCouldNotDropPrivileges) GTEST_SKIP() << "running as root and cannot become nobody";
  EXPECT_EQ(70, code);
}

// A file that grows while it is read has changed, which the run finds by its
// identity: it is read up to the size it had when it was opened.
TEST_F(InputFileTest, IsReadUpToTheSizeItHadWhenOpened) {
  WriteFile("L", "first\r\n");
  ListingFile listing(PosixFileCalls(), Path("L"));
  // The file grows from 7 to 15 bytes after the open; the read must stop at 7, while the name now
  // has another identity.
  WriteFile("L", "first\r\nsecond\r\n");
  EXPECT_EQ("first\r\n", ReadAll(listing, 100));
  EXPECT_NE(listing.identity(), *FileOperations(PosixFileCalls()).Identify(Path("L")));
}

// Some regular files say they are empty and have bytes to give.
TEST_F(InputFileTest, AFileOfNoSizeIsReadAllTheSame) {
  // A file under /proc is a regular file of size 0 whose text is made as it is read, so a size of
  // 0 must not be taken for the end.
  ConfigFile status(PosixFileCalls(), "/proc/self/status");
  ASSERT_EQ(0, status.identity().size);
  EXPECT_NE(std::string::npos, ReadAll(status, 100).find("Name:"));
}

using ChangedSinceTest = ScratchDirectory;

TEST_F(ChangedSinceTest, NoticesEveryChangeByAnotherProgram) {
  const struct {
    const char* what;
    std::function<void(ScratchDirectory&)> change;
    bool changed;
  } cases[] = {
      {"nothing", [](ScratchDirectory&) {}, false},
      // A new name moves the change time alone, which no program can set back.
      {"a second name",
       [](ScratchDirectory& d) { link(d.Path("L").c_str(), d.Path("L.BAK").c_str()); }, true},
      {"edited in place, the same size and the time set back",
       [](ScratchDirectory& d) {
         // Both texts are 11 bytes long and the modification time is put back, the access time
         // being left out by UTIME_OMIT. Size, inode and modification time then match, and the
         // change time alone tells.
         struct stat before;
         stat(d.Path("L").c_str(), &before);
         d.WriteFile("L", "new content");
         const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
         utimensat(AT_FDCWD, d.Path("L").c_str(), times, 0);
       },
       true},
      {"appended", [](ScratchDirectory& d) { d.WriteFile("L", "old content and more"); }, true},
      {"same size, new time",
       [](ScratchDirectory& d) {
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
         utimensat(AT_FDCWD, d.Path("L").c_str(), times, 0);
       },
       true},
      {"replaced",
       [](ScratchDirectory& d) {
         // The bytes are the same, but the name now leads to a file with another inode.
         d.WriteFile("N", "old content");
         rename(d.Path("N").c_str(), d.Path("L").c_str());
       },
       true},
      {"removed", [](ScratchDirectory& d) { unlink(d.Path("L").c_str()); }, true},
  };
  for (const auto& c : cases) {
    WriteFile("L", "old content");
    // The second name goes before the identity is taken, since removing it moves the change time
    // of L too.
    unlink(Path("L.BAK").c_str());
    const FileIdentity then = ListingFile(PosixFileCalls(), Path("L")).identity();
    c.change(*this);
    EXPECT_EQ(c.changed, FileOperations(PosixFileCalls()).Identify(Path("L")) != then) << c.what;
  }
}

using WorkFileTest = ScratchDirectory;

// The work file's writes, from the pass's own thread and on a thread of
// their own.
class WorkFileWrites : public ScratchDirectory, public testing::WithParamInterface<WriteForm> {
 protected:
  // Built from the parameter with the fixture, so the form is set before the test body makes its
  // first work file, and ends only after the body's own objects are gone.
  WritesIn form_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(BothForms, WorkFileWrites, testing::ValuesIn(kBothWriteForms),
                         [](const testing::TestParamInfo<WriteForm>& form) {
                           return form.param == WriteForm::Plain ? "Plain" : "Threaded";
                         });

// The leftover's bytes must be gone, a write of 0 bytes adds nothing, and a second Close does
// nothing. What stays is 7 + 6 = 13 bytes.
TEST_P(WorkFileWrites, HoldsExactlyWhatWasWritten) {
  WriteFile("L.###", "left from an earlier run");
  WorkFile work(PosixFileCalls(), Path("L.###"));
  work.Write("entry\r\n", 7);
  work.Write("", 0);
  work.Write("more\r\n", 6);
  work.Sync();
  work.Close();
  work.Close();
  EXPECT_EQ("entry\r\nmore\r\n", ReadFile("L.###"));
}

// The inner block ends the work file without Flush, Sync or Close, so its destructor has to bring
// buffered bytes to the file.
TEST_P(WorkFileWrites, IsWrittenWithoutCloseWhenDestroyed) {
  {
    WorkFile work(PosixFileCalls(), Path("L.###"));
    work.Write("entry", 5);
  }
  EXPECT_EQ("entry", ReadFile("L.###"));
}

TEST_F(WorkFileTest, DoesNotFollowALinkOfItsName) {
  WriteFile("elsewhere", "must stay");
  MakeLink(Path("elsewhere"), "L.###");
  {
    WorkFile work(PosixFileCalls(), Path("L.###"));
    work.Write("new", 3);
  }
  EXPECT_EQ("must stay", ReadFile("elsewhere"));
  EXPECT_EQ("new", ReadFile("L.###"));
  struct stat status;
  // lstat looks at the name itself; stat would report a regular file even if the link were still
  // there.
  ASSERT_EQ(0, lstat(Path("L.###").c_str(), &status));
  EXPECT_TRUE(S_ISREG(status.st_mode));
}

TEST_F(WorkFileTest, IsCreatedReadableByItsOwnerAlone) {
  // With a umask of 0 nothing is masked off, so the 0600 must come from the mode the file is
  // created with. The process's umask is put back at once, before any check.
  const mode_t saved = umask(0);
  WorkFile work(PosixFileCalls(), Path("L.###"));
  umask(saved);
  EXPECT_EQ(0600u, PermissionsOf(Path("L.###")));
}

TEST_F(WorkFileTest, ALeftoverOfAnEndedRunIsReplacedByANewFile) {
  WriteFile("L.###", "left from an earlier run");
  // A leftover that was merely emptied would keep 0666; finding 0600 shows that a new file was
  // made.
  chmod(Path("L.###").c_str(), 0666);
  WorkFile work(PosixFileCalls(), Path("L.###"));
  EXPECT_EQ(0600u, PermissionsOf(Path("L.###")));
  EXPECT_EQ("", ReadFile("L.###"));
}

TEST_F(WorkFileTest, ASecondRunFindsItTakenAndTouchesNothing) {
  WorkFile first(PosixFileCalls(), Path("L.###"));
  first.Write("first run", 9);
  // Without the flush the text could still be in the buffer, and the check that the second run
  // left it alone would find an empty file.
  first.Flush();
  EXPECT_THROW(WorkFile second(PosixFileCalls(), Path("L.###")), WorkFileHeld);
  EXPECT_EQ("first run", ReadFile("L.###"));
  first.Discard();
  EXPECT_FALSE(std::filesystem::exists(Path("L.###")));
  // The discard has to free the name while `first` still exists; a third claim then succeeds and
  // starts empty.
  WorkFile third(PosixFileCalls(), Path("L.###"));
  EXPECT_EQ("", ReadFile("L.###"));
}

TEST_F(WorkFileTest, ALockOfAnotherProgramOnItCountsAsAnotherRun) {
  WriteFile("L.###", "held");
  const int fd = open(Path("L.###").c_str(), O_RDONLY | O_CLOEXEC);
  // An flock lock belongs to the open file, not to the process, so this descriptor can play the
  // other program from within the test.
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  EXPECT_THROW(WorkFile work(PosixFileCalls(), Path("L.###")), WorkFileHeld);
  close(fd);
  EXPECT_EQ("held", ReadFile("L.###"));
}

// Discard has to go by the file and not by the name: after the rename, L.### is another file, and
// deleting by name alone would lose it.
TEST_F(WorkFileTest, DiscardLeavesAFileThatTookItsNameAlone) {
  WorkFile work(PosixFileCalls(), Path("L.###"));
  WriteFile("other", "another program's");
  rename(Path("other").c_str(), Path("L.###").c_str());
  work.Discard();
  EXPECT_EQ("another program's", ReadFile("L.###"));
}

// Once it has become the listing, its name stays this run's: held by the
// previous listing where the two swapped names, else by a new file.
TEST_F(WorkFileTest, ItsNameStaysClaimedAfterItBecameTheListing) {
  for (const bool exchanged : {true, false}) {
    SCOPED_TRACE(exchanged ? "names exchanged" : "renamed");
    WriteFile("L", "old listing");
    WorkFile work(PosixFileCalls(), Path("L.###"));
    work.Write("new listing", 11);
    work.Sync();
    int previous = -1;
    // The old listing is opened before the names move, because afterwards L leads to the new one.
    // Its identity is taken at the same point for the same reason.
    ASSERT_EQ(0, OpenLocked(PosixFileCalls(), Path("L"), previous));
    const FileIdentity read = *FileOperations(PosixFileCalls()).Identify(Path("L"));
    const int moved = exchanged ? Exchange(PosixFileCalls(), Path("L.###"), Path("L"))
                                : PosixFileCalls().Rename(Path("L.###"), Path("L"));
    if (moved == EINVAL) GTEST_SKIP() << "this file system cannot exchange names";
    ASSERT_EQ(0, moved);
    // Held in an optional so that it can be ended by reset() at a chosen point, before the claim
    // gives up the name.
    std::optional<PreviousListingHold> hold;
    hold.emplace(PosixFileCalls(), previous, read, work.claim(), exchanged);
    EXPECT_THROW(WorkFile second(PosixFileCalls(), Path("L.###")), WorkFileHeld);
    // The steps wind up in order: the file that is now the listing is closed, the hold on the
    // previous one ends, and last the name is given up. Only then must L.### be gone, with L
    // untouched.
    work.CloseRenamedFile();
    hold.reset();
    work.claim().GiveUpName();
    EXPECT_FALSE(std::filesystem::exists(Path("L.###")));
    EXPECT_EQ("new listing", ReadFile("L"));
  }
}

// Closed while its listing waits for another attempt, the work file is
// opened again only as it was left; else another run has it (or had it),
// and it is left alone.
TEST_F(WorkFileTest, ClosedWhileWaitingItIsOpenedAgainOnlyAsItWasLeft) {
  // Outlives the action that fills it: the second run must still hold the file when the first
  // tries to open it again and when it discards. It is reset at the end of each case, so that the
  // next one finds the name free.
  std::optional<WorkFile> second;
  const struct {
    const char* what;
    std::function<void(ScratchDirectory&)> meanwhile;
    bool opened_again;
    const char* afterwards;  // what the name holds once the first is discarded; null: nothing
  } cases[] = {
      {"left alone", [](ScratchDirectory&) {}, true, nullptr},
      {"claimed by another run",
       [&](ScratchDirectory& d) {
         second.emplace(PosixFileCalls(), d.Path("L.###"));
         second->Write("second run", 10);
         second->Flush();
       },
       false, "second run"},
      {"another file put at its name",
       [](ScratchDirectory& d) {
         unlink(d.Path("L.###").c_str());
         d.WriteFile("L.###", "another program's");
       },
       false, "another program's"},
      {"written to", [](ScratchDirectory& d) { d.WriteFile("L.###", "new pass and more"); }, false,
       "new pass and more"},
      {"removed", [](ScratchDirectory& d) { unlink(d.Path("L.###").c_str()); }, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Path("L.###"));
    WorkFile work(PosixFileCalls(), Path("L.###"));
    work.Write("new pass", 8);
    work.Sync();
    work.CloseWhileWaiting();
    // While it waits, the work file keeps no descriptor open, which is why another program can
    // take the name in the meantime.
    EXPECT_EQ(-1, work.claim().descriptor());
    c.meanwhile(*this);
    if (c.opened_again) {
      work.OpenAgain();
      EXPECT_THROW(WorkFile other(PosixFileCalls(), Path("L.###")), WorkFileHeld);
      // The file still holds the 8 bytes of "new pass" after it is opened again; Restart empties
      // it, so that just the 10 bytes of the new pass are found.
      work.Restart();
      work.Write("pass again", 10);
      work.Flush();
      EXPECT_EQ("pass again", ReadFile("L.###"));
    } else {
      EXPECT_THROW(work.OpenAgain(), WorkFileHeld);
    }
    // Also called after a refused OpenAgain: it must then delete nothing, since whatever has the
    // name belongs to someone else.
    work.Discard();
    if (c.afterwards) {
      EXPECT_EQ(c.afterwards, ReadFile("L.###"));
    } else {
      EXPECT_FALSE(std::filesystem::exists(Path("L.###")));
    }
    second.reset();
  }
}

// The second pass is shorter than the first on purpose. Were the file only rewound and not
// emptied, it would hold "secondpass".
TEST_P(WorkFileWrites, RestartEmptiesItForANewPass) {
  WorkFile work(PosixFileCalls(), Path("L.###"));
  work.Write("first pass", 10);
  work.Restart();
  work.Write("second", 6);
  work.Flush();
  EXPECT_EQ("second", ReadFile("L.###"));
}

// A large work file is synced along the way on a thread of its own: what
// it holds in the end is still exactly the last pass, however it ends.
TEST_P(WorkFileWrites, ALargeFileSyncedAlongTheWayHoldsExactlyTheLastPass) {
  // Pieces of 1 MiB, each marked with its pass's digit in the first byte and a letter for its
  // position in the last: piece 0 ends in 'a', piece 25 in 'z', piece 26 in 'a' again, piece 35 in
  // 'j'.
  std::string chunk(1 << 20, 'x');
  auto write_pass = [&](WorkFile& work, char mark, int megabytes) {
    for (int i = 0; i < megabytes; ++i) {
      chunk.front() = mark;
      chunk.back() = static_cast<char>('a' + i % 26);
      work.Write(chunk.data(), chunk.size());
    }
  };
  {
    WorkFile work(PosixFileCalls(), Path("L.###"));
    // The first pass is 4 MiB longer than the second, so a remainder of it would show in the size,
    // and a piece of it in the middle by the mark '1'.
    write_pass(work, '1', 40);
    work.Restart();
    write_pass(work, '2', 36);
    work.Sync();
    work.Close();
  }
  const std::string written = ReadFile("L.###");
  ASSERT_EQ(36u << 20, written.size());
  for (std::size_t i = 0; i < 36; ++i) {
    const std::size_t at = i << 20;
    ASSERT_EQ('2', written[at]) << i;
    ASSERT_EQ(static_cast<char>('a' + i % 26), written[at + chunk.size() - 1]) << i;
  }
  // Given up while its sync runs: the file goes, and nothing waits for ever.
  WorkFile given_up(PosixFileCalls(), Path("M.###"));
  write_pass(given_up, '3', 40);
  given_up.Discard();
  EXPECT_FALSE(std::filesystem::exists(Path("M.###")));
}

TEST_F(WorkFileTest, CannotBeCreatedInAMissingDirectory) {
  const FileError error =
      ErrorOf([&] { WorkFile work(PosixFileCalls(), Path("no-such-directory/L.###")); });
  EXPECT_EQ(76, error.code());
}

TEST_F(WorkFileTest, TakesThePermissionsOfTheListing) {
  // With 0444 the work file becomes read-only before it is written. The write still works because
  // permissions are checked when a file is opened, not at each write.
  for (mode_t permissions : {0640u, 0664u, 0444u}) {
    WriteFile("L", "listing");
    chmod(Path("L").c_str(), permissions);
    WorkFile work(PosixFileCalls(), Path("L.###"));
    work.TakeAttributes(ListingFile(PosixFileCalls(), Path("L")));
    work.Write("x", 1);
    work.Close();
    EXPECT_EQ(permissions, PermissionsOf(Path("L.###")));
    unlink(Path("L.###").c_str());
  }
}

// A listing shared with a named user through an ACL keeps exactly that ACL:
// its group bits (the ACL's mask) do not become the group's own rights.
TEST_F(WorkFileTest, TakesTheAclAndExtendedAttributesOfTheListing) {
  WriteFile("L", "listing");
  chmod(Path("L").c_str(), 0640);
  // The owning group has no rights here, but the mask is rw-, and the mask is what the mode shows
  // as group bits. Copying the mode alone would give the group rw- and lose the named user.
  acl_t acl = acl_from_text("u::rw-,u:65534:rw-,g::---,m::rw-,o::---");
  ASSERT_NE(nullptr, acl);
  const bool acl_set = acl_set_file(Path("L").c_str(), ACL_TYPE_ACCESS, acl) == 0;
  acl_free(acl);
  const bool xattr_set = setxattr(Path("L").c_str(), "user.board", "conference 3", 12, 0) == 0;
  if (!acl_set || !xattr_set) GTEST_SKIP() << "this file system takes no ACL or user attribute";
  WorkFile work(PosixFileCalls(), Path("L.###"));
  work.TakeAttributes(ListingFile(PosixFileCalls(), Path("L")));
  work.Close();
  EXPECT_EQ(AclText(Path("L")), AclText(Path("L.###")));
  // The value is stored as 12 bytes without a terminator; the zeroed buffer supplies it for the
  // string comparison.
  char value[64] = {};
  EXPECT_EQ(12, getxattr(Path("L.###").c_str(), "user.board", value, sizeof value));
  EXPECT_STREQ("conference 3", value);
}

// Whichever write fails, it is reported as the disk full while writing the
// work file, and nothing after it is written.
TEST_P(WorkFileWrites, AFailingWriteAnywhereIsADiskFull) {
  const std::string piece(1 << 20, 'x');
  for (const std::size_t written : {0u, 1u, 3u}) {
    SCOPED_TRACE(testing::Message() << written << " MiB written before");
    FakeFileCalls fake;
    WorkFile work(fake, "L.###");
    for (std::size_t i = 0; i < written; ++i)
      work.Write(piece.data(), piece.size());
    // Brings the earlier pieces to the file first. Otherwise, when written on a thread, one of
    // them could meet the failure meant for the next write.
    work.Flush();
    fake.FailNext("Write", ENOSPC);
    const FileError error = ErrorOf([&] {
      // A failure on the thread may surface only at a later write or at the flush, so all of them
      // are inside the action. The file must keep just the earlier pieces, for example 3,145,728
      // bytes after three.
      for (int i = 0; i < 3; ++i)
        work.Write(piece.data(), piece.size());
      work.Flush();
    });
    EXPECT_EQ(kCodeDiskFull, error.code());
    EXPECT_EQ("writing L.###", error.place());
    EXPECT_EQ(written * piece.size(), fake.Contents("L.###").size());
  }
}

TEST_P(WorkFileWrites, AFailedWriteNamesTheFile) {
  // A file size limit makes the second write fail part way: what fitted is
  // written, then the failure is reported.
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  // The first 8 bytes fit under the limit of 10; of the second 8 only "ab" does, and the rest
  // fails.
  small.rlim_cur = 10;
  // By default the signal sent for passing the limit ends the process. Ignored, it lets the write
  // fail with an error instead.
  const auto previous_handler = signal(SIGXFSZ, SIG_IGN);
  WorkFile work(PosixFileCalls(), Path("L.###"));
  setrlimit(RLIMIT_FSIZE, &small);
  work.Write("12345678", 8);
  // Written on a thread, a failure comes with a later write or the flush.
  const FileError error = ErrorOf([&] {
    work.Write("abcdefgh", 8);
    work.Flush();
  });
  // The limit and the handler belong to the whole process, so they are put back before the checks,
  // which may have output of their own to write.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous_handler);
  EXPECT_EQ(75, error.code());
  EXPECT_EQ("writing " + Path("L.###"), error.place());
  EXPECT_EQ("12345678ab", ReadFile("L.###"));
}

// A work file made in a directory with a default ACL takes that ACL, which
// must not stay and widen what the listing allows.
TEST_F(WorkFileTest, DropsAnAclItTookFromItsDirectory) {
  MakeDirectory("board");
  WriteFile("board/L", "listing");
  chmod(Path("board/L").c_str(), 0644);
  acl_t inherited = acl_from_text("u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x");
  ASSERT_NE(nullptr, inherited);
  // Set only after the listing was made, so the listing has no such ACL, while the work file made
  // next takes it over, with its entry for user 65534.
  const bool set = acl_set_file(Path("board").c_str(), ACL_TYPE_DEFAULT, inherited) == 0;
  acl_free(inherited);
  if (!set) GTEST_SKIP() << "this file system takes no ACL";
  WorkFile work(PosixFileCalls(), Path("board/L.###"));
  work.TakeAttributes(ListingFile(PosixFileCalls(), Path("board/L")));
  work.Close();
  EXPECT_EQ(AclText(Path("board/L")), AclText(Path("board/L.###")));
  EXPECT_EQ(0644u, PermissionsOf(Path("board/L.###")));
}

// What a sink was given.
class CollectedBytes : public ByteSink {
 public:
  void Write(const char* data, std::size_t size) override { bytes.append(data, size); }
  std::string bytes;
};

// The check between the pass and the work file compares the pass's output
// with the listing, the part of the listing's first read with the bytes
// kept from it and the rest with the listing read again: a listing read in
// one or in several reads, with the output the same, changed within the
// first read or past it, longer or shorter. Nothing is written while the two
// agree; where they differ, the work file gets the whole output.
TEST_F(InputFileTest, TheUnchangedCheckComparesWithTheListingAsTheFirstReadKeptIt) {
  // The lines come to 70 + 720 + 8100 = 8890 bytes: in reads of 700 that is twelve full ones and
  // one of 490.
  std::string listing;
  for (int i = 0; i < 1000; ++i)
    listing += "LINE" + std::to_string(i) + "\r\n";
  WriteFile("L", listing);
  struct Case {
    const char* what;
    std::size_t read_size;  // the pass's reads
    std::string output;
  };
  std::string changed_early = listing, changed_late = listing;
  // Offset 10 is the E of LINE1, inside the first read of 700. The late change, at offset 8880, is
  // the line feed before the last line, so it is met only when the listing is read again.
  changed_early[10] = 'x';
  changed_late[listing.size() - 10] = 'x';
  const Case cases[] = {
      {"the same, one read", listing.size(), listing},
      {"the same, reads of 700 bytes", 700, listing},
      {"changed in the first read", 700, changed_early},
      {"changed past the first read", 700, changed_late},
      {"changed, one read", listing.size(), changed_late},
      {"longer", 700, listing + "MORE\r\n"},
      {"shorter", 700, listing.substr(0, listing.size() - 7)},
  };
  for (const Case& c : cases) {
    ListingFile file(PosixFileCalls(), Path("L"));
    CollectedBytes work_file;
    UnchangedCheck check(PosixFileCalls(), file, file.descriptor(), file.path(), work_file);
    std::string buffer(c.read_size, '\0');
    // The listing is read to its end through the check, which is how the check comes by the bytes
    // of the first read that it keeps.
    while (check.Read(buffer.data(), buffer.size()) != 0) {
    }
    // The output in pieces that do not keep to the reads.
    for (std::size_t at = 0; at < c.output.size(); at += 1000)
      check.Write(c.output.data() + at, std::min<std::size_t>(1000, c.output.size() - at));
    const bool same = c.output == listing;
    EXPECT_EQ(same, check.Finish(listing.size())) << c.what;
    EXPECT_EQ(same ? "" : c.output, work_file.bytes) << c.what;
  }
}

TEST_F(InputFileTest, OnlyARegularFileIsOpenedAndNothingWaits) {
  // Opening a pipe that has no writer blocks a plain open for reading, so an open that waited
  // would hang the test here.
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0644));
  MakeDirectory("directory");
  for (const char* name : {"fifo", "directory"}) {
    const FileError error = ErrorOf([&] { ListingFile listing(PosixFileCalls(), Path(name)); });
    EXPECT_EQ(75, error.code()) << name;
    EXPECT_EQ("opening " + Path(name), error.place());
  }
  const FileError device = ErrorOf([] { ListingFile listing(PosixFileCalls(), "/dev/zero"); });
  EXPECT_EQ(75, device.code());
}

using ListingPathTest = ScratchDirectory;

// A chain of two links is followed to the end. A path that is no link comes back as given, a
// relative one staying relative, and so does a missing one, whose error is left to the later open.
TEST_F(ListingPathTest, ALinkLeadsToTheFileItPointsTo) {
  MakeDirectory("real");
  WriteFile("real/DIR1.LST", "listing");
  MakeLink(Path("real/DIR1.LST"), "DIR1");
  MakeLink(Path("DIR1"), "DIR1-again");
  EXPECT_EQ(Path("real/DIR1.LST"), ResolveListingPath(PosixFileCalls(), Path("DIR1-again")));
  EXPECT_EQ(Path("real/DIR1.LST"), ResolveListingPath(PosixFileCalls(), Path("real/DIR1.LST")));
  EnterDirectory();
  EXPECT_EQ("real/DIR1.LST", ResolveListingPath(PosixFileCalls(), "real/DIR1.LST"));
  EXPECT_EQ("missing", ResolveListingPath(PosixFileCalls(), "missing"));
}

// Names directly in the directory, without descending. Links are listed under their own names,
// dangling ones too, and the set makes the order of the directory irrelevant.
std::set<std::string> EntriesOf(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

using AtSignCleanupTest = ScratchDirectory;

TEST_F(AtSignCleanupTest, DeletesOnlyFilesEndingInAtSigns) {
  // The name must end in ".@@@" exactly: a bare ".@@@" goes, while a missing dot, a trailing
  // space, a further extension or one sign too few saves the file.
  for (const char* name : {"OLD.@@@", "x.y.@@@", ".@@@", "keep.@@@.txt", "keep@@@", "keep.@@@ ",
                           "keep.@@", "LISTING.DIR"})
    WriteFile(name, "");
  MakeDirectory("directory.@@@");
  MakeDirectory("sub");
  WriteFile("sub/inner.@@@", "");
  WriteFile("sub/target", "stays");
  // Of the three links only the one to a regular file goes, and just the link: its target stays.
  // Links to a directory or to nothing are kept.
  MakeLink(Path("sub/target"), "link-to-file.@@@");
  MakeLink(Path("sub"), "link-to-directory.@@@");
  MakeLink(Path("gone"), "dangling.@@@");
  EnterDirectory();
  DeleteAtSignFiles(PosixFileCalls(), {});
  EXPECT_EQ(
      (std::set<std::string>{"keep.@@@.txt", "keep@@@", "keep.@@@ ", "keep.@@", "LISTING.DIR",
                             "directory.@@@", "sub", "link-to-directory.@@@", "dangling.@@@"}),
      EntriesOf(root_));
  EXPECT_EQ((std::set<std::string>{"inner.@@@", "target"}), EntriesOf(Path("sub")));
  EXPECT_EQ("stays", ReadFile("sub/target"));
}

TEST_F(AtSignCleanupTest, SparesTheFilesOfTheRunWhateverTheirNames) {
  WriteFile("DIR1.@@@", "the listing");
  WriteFile("OLD.@@@", "left over");
  MakeLink(Path("DIR1.@@@"), "CONF2.@@@");
  EnterDirectory();
  // Files are spared by identity, not by name, so the link CONF2.@@@, which leads to the spared
  // file, stays as well.
  DeleteAtSignFiles(PosixFileCalls(), {*FileOperations(PosixFileCalls()).Identify("DIR1.@@@")});
  EXPECT_EQ((std::set<std::string>{"DIR1.@@@", "CONF2.@@@"}), EntriesOf(root_));
}

TEST_F(AtSignCleanupTest, OfADirectoryWithoutSuchFilesDoesNothing) {
  WriteFile("LISTING.DIR", "x");
  EnterDirectory();
  DeleteAtSignFiles(PosixFileCalls(), {});
  EXPECT_EQ((std::set<std::string>{"LISTING.DIR"}), EntriesOf(root_));
}

using FindConfigFileTest = ScratchDirectory;

// The lower-case name wins if it is a file, then a name differing only in letter case. Of two such
// names, the first in byte order is expected, DABRIN.CFG before Dabrin.Cfg. Directories do not
// count, even under the exact name, and with nothing found the answer is the lower-case name.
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
    EXPECT_EQ(c.found, FindConfigFile(PosixFileCalls())) << c.files.size() << " files";
    // Back out of "case" before the next round removes and remakes it.
    std::filesystem::current_path(root_);
  }
}

TEST_F(FindConfigFileTest, TheFileMayBeALinkToAFile) {
  WriteFile("real.cfg", "LISTING.DIR\r\n");
  MakeLink(Path("real.cfg"), "DABRIN.CFG");
  EnterDirectory();
  EXPECT_EQ("DABRIN.CFG", FindConfigFile(PosixFileCalls()));
}

}  // namespace
}  // namespace dabrin
