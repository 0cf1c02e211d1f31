/*
 * Runs the guarded file operations on the real file system and checks the code each one leaves in
 * a record. The tests share one FileOperations object, so a code stays from one call to the next,
 * and a test calls an operation, reads LastFileError and then looks at the files themselves. The
 * fixture lays out files, links and a directory before each test. Other processes hold locks that
 * the held test has to notice, and some cases run as an unprivileged user to provoke refusals.
 */
#include "files/guarded_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "support/scratch_directory.h"

namespace dabrin {
namespace {

// The guarded operations on the real file system, with their record.
FileOperations files(PosixFileCalls());

// The code a guarded operation records when an unprivileged user runs it.
int CodeWithoutPrivileges(const std::function<void()>& operation) {
  // The code is read inside the lambda, right after the operation. The result can also be
  // kCouldNotDropPrivileges, which callers must rule out before they compare codes.
  return RunWithoutPrivileges([&] {
    operation();
    return files.LastFileError();
  });
}

// Follows links and gives 0 when stat fails, so two missing paths would compare equal; the tests
// that use it check the recorded code as well.
ino_t InodeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class GuardedOpsTest : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    WriteFile("plain", "plain content");
    WriteFile(".hidden", "hidden content");
    WriteFile("other", "other content");
    MakeDirectory("sub");
    MakeLink(Path("plain"), "link-to-file");
    MakeLink(Path("sub"), "link-to-directory");
    MakeLink(Path("gone"), "dangling");
  }
};

// A false answer has several codes: 0 when the name is simply not there, 53 for a directory, 76
// when the path leads through something missing or not a directory, and 64 for an empty or
// overlong name. 300 characters exceed the 255 bytes Linux file systems commonly allow for one
// name.
TEST_F(GuardedOpsTest, PresenceCountsRegularFilesAndLinksToThemOnly) {
  const struct {
    std::string name;
    bool present;
    int code;
  } cases[] = {
      {"plain", true, 0},
      {".hidden", true, 0},
      {"link-to-file", true, 0},
      {"link-to-directory", false, 53},
      {"sub", false, 53},
      {"missing", false, 0},
      {"dangling", false, 0},
      {"PLAIN", false, 0},
      {"*", false, 0},
      {"pla?n", false, 0},
      {"no-such-directory/plain", false, 76},
      {"plain/inner", false, 76},
      {"", false, 64},
      {std::string(300, 'x'), false, 64},
  };
  for (const auto& c : cases) {
    // No case expects 99, so a call that left the record alone would show.
    files.SetFileError(99);
    // Path would put the directory in front of an empty name and so hide the case.
    const std::string name = c.name.empty() ? std::string() : Path(c.name);
    EXPECT_EQ(c.present, files.FileIsPresent(name)) << c.name;
    EXPECT_EQ(c.code, files.LastFileError()) << c.name;
  }
}

TEST_F(GuardedOpsTest, PresenceTakesWildcardsAsOrdinaryCharacters) {
  WriteFile("a*b", "");
  EXPECT_TRUE(files.FileIsPresent(Path("a*b")));
  EXPECT_FALSE(files.FileIsPresent(Path("a?b")));
  EXPECT_FALSE(files.FileIsPresent(Path("*")));
}

TEST_F(GuardedOpsTest, PresenceHasNoLimitOfSixtyFourCharacters) {
  // Long enough to pass 64, yet below the usual host limit of 255 for one name.
  const std::string name(100, 'n');
  WriteFile(name, "");
  EXPECT_GT(Path(name).size(), 64u);
  EXPECT_TRUE(files.FileIsPresent(Path(name)));
  EXPECT_EQ(0, files.LastFileError());
}

TEST_F(GuardedOpsTest, PresenceOfAPathTooLongForTheHostIsABadName) {
  std::string path = root_;
  // Linux takes paths of up to 4096 bytes. Each part here stays short, so it is the total length
  // that fails.
  while (path.size() < 5000)
    path += "/sub";
  EXPECT_FALSE(files.FileIsPresent(path));
  EXPECT_EQ(64, files.LastFileError());
}

TEST_F(GuardedOpsTest, AnEmptyNameOrOneWithANulByteTouchesNothing) {
  // The std::string keeps the NUL and the x after it, but a system call would stop at the NUL and
  // act on plain, which exists.
  const std::string cut = Path("plain") + std::string(1, '\0') + "x";
  // RenameFile and ReplaceFile get the bad name in either place, LinkFile only as the file to
  // link.
  const std::function<void(const std::string&)> operations[] = {
      [](const std::string& name) { files.FileIsPresent(name); },
      [](const std::string& name) { files.EraseFile(name); },
      [](const std::string& name) { files.TestFileNotHeld(name); },
      [this](const std::string& name) { files.RenameFile(name, Path("renamed")); },
      [this](const std::string& name) { files.RenameFile(Path("other"), name); },
      [this](const std::string& name) { files.LinkFile(name, Path("renamed")); },
      [this](const std::string& name) { files.ReplaceFile(name, Path("other")); },
      [this](const std::string& name) { files.ReplaceFile(Path("other"), name); },
  };
  for (const std::string& name : {std::string(), cut}) {
    for (const auto& operation : operations) {
      operation(name);
      EXPECT_EQ(64, files.LastFileError());
    }
  }
  EXPECT_EQ("plain content", ReadFile("plain"));
  EXPECT_EQ("other content", ReadFile("other"));
  EXPECT_FALSE(Exists("renamed"));
}

TEST_F(GuardedOpsTest, EveryOperationClearsTheRecordWhenItBegins) {
  // The order matters, because later steps use the names made by earlier ones: second becomes
  // third, third replaces other, and other is erased last.
  const std::function<void()> operations[] = {
      [this] { files.FileIsPresent(Path("plain")); },
      [this] { files.TestFileNotHeld(Path("plain")); },
      [this] { files.LinkFile(Path("plain"), Path("second")); },
      [this] { files.RenameFile(Path("second"), Path("third")); },
      [this] { files.ReplaceFile(Path("third"), Path("other")); },
      [this] { files.EraseFile(Path("other")); },
  };
  for (const auto& operation : operations) {
    // Puts a failure in the record before each operation, so the 0 below must come from the
    // operation itself.
    files.EraseFile(Path("missing"));
    ASSERT_TRUE(files.FileOpFailed());
    operation();
    EXPECT_FALSE(files.FileOpFailed());
    EXPECT_EQ(0, files.LastFileError());
  }
}

// Asking does not clear the record, hence the same question twice. SetFileError overwrites it,
// with 0 meaning no failure.
TEST_F(GuardedOpsTest, TheRecordKeepsAFailureUntilTheNextOperation) {
  files.RenameFile(Path("missing"), Path("renamed"));
  EXPECT_TRUE(files.FileOpFailed());
  EXPECT_TRUE(files.FileOpFailed());
  EXPECT_EQ(53, files.LastFileError());
  files.SetFileError(0);
  EXPECT_FALSE(files.FileOpFailed());
  files.SetFileError(75);
  EXPECT_EQ(75, files.LastFileError());
}

TEST_F(GuardedOpsTest, EraseDeletesAFileOrALinkButNeverADirectory) {
  files.EraseFile(Path("plain"));
  EXPECT_EQ(0, files.LastFileError());
  EXPECT_FALSE(Exists("plain"));

  files.EraseFile(Path("link-to-directory"));
  EXPECT_EQ(0, files.LastFileError());
  EXPECT_FALSE(Exists("link-to-directory"));
  EXPECT_TRUE(Exists("sub"));

  // The directory is empty, so it is not its content that keeps it from being deleted.
  files.EraseFile(Path("sub"));
  EXPECT_EQ(75, files.LastFileError());
  EXPECT_TRUE(Exists("sub"));
}

TEST_F(GuardedOpsTest, EraseOfAMissingFileOrDirectoryIsRecorded) {
  files.EraseFile(Path("missing"));
  EXPECT_EQ(53, files.LastFileError());
  files.EraseFile(Path("no-such-directory/plain"));
  EXPECT_EQ(76, files.LastFileError());
}

TEST_F(GuardedOpsTest, RenameMovesTheFile) {
  files.RenameFile(Path("plain"), Path("sub/moved"));
  EXPECT_EQ(0, files.LastFileError());
  EXPECT_FALSE(Exists("plain"));
  EXPECT_EQ("plain content", ReadFile("sub/moved"));
}

// A plain POSIX rename would silently replace other. A dangling link also counts as an existing
// entry here, although FileIsPresent reports it as absent.
TEST_F(GuardedOpsTest, RenameNeverReplacesAnExistingEntry) {
  for (const std::string target : {"other", "sub", "dangling"}) {
    files.RenameFile(Path("plain"), Path(target));
    EXPECT_EQ(58, files.LastFileError()) << target;
    EXPECT_EQ("plain content", ReadFile("plain"));
  }
  EXPECT_EQ("other content", ReadFile("other"));
}

// A missing directory gives 76 whether it is on the old or the new side.
TEST_F(GuardedOpsTest, RenameOfAMissingFileOrIntoAMissingDirectoryIsRecorded) {
  files.RenameFile(Path("missing"), Path("renamed"));
  EXPECT_EQ(53, files.LastFileError());
  files.RenameFile(Path("no-such-directory/plain"), Path("renamed"));
  EXPECT_EQ(76, files.LastFileError());
  files.RenameFile(Path("plain"), Path("no-such-directory/plain"));
  EXPECT_EQ(76, files.LastFileError());
  EXPECT_EQ("plain content", ReadFile("plain"));
}

TEST_F(GuardedOpsTest, RenameToAnotherFileSystemIsRecorded) {
  // mkdtemp overwrites the six X in place, so the template has to be a modifiable string.
  std::string other = "/dev/shm/dabrin-files-XXXXXX";
  struct stat here, there;
  if (mkdtemp(other.data()) == nullptr) GTEST_SKIP() << "no writable /dev/shm for a second device";
  stat(root_.c_str(), &here);
  stat(other.c_str(), &there);
  // A rename is refused for crossing file systems only if the two device numbers differ.
  if (here.st_dev != there.st_dev) {
    files.RenameFile(Path("plain"), other + "/plain");
    EXPECT_EQ(74, files.LastFileError());
    EXPECT_EQ("plain content", ReadFile("plain"));
    EXPECT_FALSE(files.FileIsPresent(other + "/plain"));
  }
  rmdir(other.c_str());
  // GTEST_SKIP returns from the test, so it stands after the rmdir that removes the second
  // directory.
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the same device as /tmp";
}

TEST_F(GuardedOpsTest, LinkGivesTheFileASecondName) {
  files.LinkFile(Path("plain"), Path("second"));
  EXPECT_EQ(0, files.LastFileError());
  // Equal inode numbers show one file with two names; equal content would also fit a copy.
  EXPECT_EQ(InodeOf(Path("plain")), InodeOf(Path("second")));
  EXPECT_EQ("plain content", ReadFile("plain"));
}

TEST_F(GuardedOpsTest, LinkFailsWhereTheNewNameExistsOrTheFileIsMissing) {
  files.LinkFile(Path("plain"), Path("other"));
  EXPECT_EQ(58, files.LastFileError());
  EXPECT_EQ("other content", ReadFile("other"));
  files.LinkFile(Path("missing"), Path("second"));
  EXPECT_EQ(53, files.LastFileError());
  EXPECT_FALSE(Exists("second"));
}

TEST_F(GuardedOpsTest, LinkWhereTheSystemRefusesASecondNameIsAMissingFeature) {
  // With protected hard links, a user may not give a second name to a file
  // he neither owns nor may write: the same refusal as a file system without
  // hard links.
  std::string protection;
  std::ifstream("/proc/sys/fs/protected_hardlinks") >> protection;
  // The string stays empty if the setting cannot be read, and the test is then skipped too.
  if (protection != "1") GTEST_SKIP() << "hard links are not protected on this host";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own a file that nobody may not link";
  MakeDirectory("shared");
  // Opens both directories to the unprivileged user, so that the link is refused because of the
  // file and not because of where it lies.
  chmod(Path("shared").c_str(), 0777);
  chmod(root_.c_str(), 0755);
  const int code =
      CodeWithoutPrivileges([this] { files.LinkFile(Path("plain"), Path("shared/second")); });
  if (code == kCouldNotDropPrivileges) GTEST_SKIP() << "cannot become nobody";
  EXPECT_EQ(73, code);
  EXPECT_FALSE(Exists("shared/second"));
}

TEST_F(GuardedOpsTest, ReplaceRenamesOverTheExistingFile) {
  files.ReplaceFile(Path("plain"), Path("other"));
  EXPECT_EQ(0, files.LastFileError());
  EXPECT_FALSE(Exists("plain"));
  EXPECT_EQ("plain content", ReadFile("other"));
}

TEST_F(GuardedOpsTest, ReplaceOfAMissingFileLeavesTheTargetAlone) {
  files.ReplaceFile(Path("missing"), Path("other"));
  EXPECT_EQ(53, files.LastFileError());
  EXPECT_EQ("other content", ReadFile("other"));
}

TEST_F(GuardedOpsTest, AccessDeniedIsRecordedAndChangesNothing) {
  MakeDirectory("read-only");
  WriteFile("read-only/file", "kept");
  MakeDirectory("private");
  WriteFile("private/file", "kept");
  // Mode 0555 lets the user reach the file but not add or remove names, which erase and rename
  // need. Mode 0 on the other directory blocks even the lookup that presence needs.
  chmod(Path("read-only").c_str(), 0555);
  chmod(Path("private").c_str(), 0);
  // The user must get through the scratch directory, or the cases would fail there and not at the
  // directories set up for them.
  chmod(root_.c_str(), 0755);
  const struct {
    const char* what;
    std::function<void()> operation;
  } cases[] = {
      {"erase", [this] { files.EraseFile(Path("read-only/file")); }},
      {"rename", [this] { files.RenameFile(Path("read-only/file"), Path("read-only/new")); }},
      {"presence", [this] { files.FileIsPresent(Path("private/file")); }},
  };
  for (const auto& c : cases) {
    const int code = CodeWithoutPrivileges(c.operation);
    if (code == kCouldNotDropPrivileges) GTEST_SKIP() << "running as root and cannot become nobody";
    EXPECT_EQ(75, code) << c.what;
  }
  chmod(Path("private").c_str(), 0755);
  EXPECT_EQ("kept", ReadFile("read-only/file"));
  EXPECT_FALSE(Exists("read-only/new"));
}

// flock and kOfd locks belong to the open file, record locks to the process. One kind does not
// stand in for the others, so each is tried.
enum class LockKind { kFlockShared, kFlockExclusive, kRecordRead, kRecordWrite, kRecordPart, kOfd };

// The fcntl kinds fail at once on a conflict, while flock waits, as LOCK_NB is not given.
bool TakeLock(int fd, LockKind kind) {
  // The zeros count: start 0 with length 0 covers the whole file, and F_OFD_SETLK demands an l_pid
  // of 0.
  struct flock lock = {};
  lock.l_whence = SEEK_SET;
  lock.l_type = kind == LockKind::kRecordRead ? F_RDLCK : F_WRLCK;
  switch (kind) {
    case LockKind::kFlockShared:
      return flock(fd, LOCK_SH) == 0;
    case LockKind::kFlockExclusive:
      return flock(fd, LOCK_EX) == 0;
    case LockKind::kRecordPart:
      // Locks bytes 5 to 7 of the 13 in plain, so a test of the first byte alone would miss it.
      lock.l_start = 5;
      lock.l_len = 3;
      return fcntl(fd, F_SETLK, &lock) == 0;
    case LockKind::kOfd:
      return fcntl(fd, F_OFD_SETLK, &lock) == 0;
    default:
      return fcntl(fd, F_SETLK, &lock) == 0;
  }
}

// Another process that keeps the file open, locked in the given way or not
// at all, until it is released.
class OtherProcess {
 public:
  // The child reports y or n on one pipe once it has tried the lock, then blocks on the other
  // until the parent closes it. The constructor thus returns with the outcome known, and callers
  // must check ready() before relying on the lock.
  OtherProcess(const std::string& path, std::optional<LockKind> lock) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      // If the child kept this end, its own read would never see the end of the pipe.
      close(release[1]);
      // A record write lock needs a descriptor open for writing.
      const int fd = open(path.c_str(), O_RDWR);
      const char taken = fd >= 0 && (!lock || TakeLock(fd, *lock)) ? 'y' : 'n';
      char ignored;
      // A read of 0 bytes is the normal release. _exit leaves out the exit handlers and buffers
      // inherited from the test program.
      if (write(ready[1], &taken, 1) != 1 || read(release[0], &ignored, 1) < 0) _exit(1);
      _exit(0);
    }
    // With the parent's copy closed, the read below ends even if the child dies without a word,
    // and taken stays n.
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char taken = 'n';
    ready_ = read(ready[0], &taken, 1) == 1 && taken == 'y';
    close(ready[0]);
  }
  ~OtherProcess() { Release(); }

  bool ready() const { return ready_; }

  // Closing the pipe lets the child end, and waitpid returns only when it is gone and its locks
  // with it. Setting child_ to -1 makes a second call, such as the destructor's, do nothing.
  void Release() {
    if (child_ <= 0) return;
    close(release_);
    waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool ready_ = false;
};

TEST_F(GuardedOpsTest, AFileLockedByAnotherProcessIsHeld) {
  for (LockKind kind : {LockKind::kFlockShared, LockKind::kFlockExclusive, LockKind::kRecordRead,
                        LockKind::kRecordWrite, LockKind::kRecordPart, LockKind::kOfd}) {
    OtherProcess holder(Path("plain"), kind);
    ASSERT_TRUE(holder.ready());
    files.TestFileNotHeld(Path("plain"));
    EXPECT_EQ(86, files.LastFileError()) << static_cast<int>(kind);
    holder.Release();
    // The same question after the release shows that the 86 came from the lock.
    files.TestFileNotHeld(Path("plain"));
    EXPECT_EQ(0, files.LastFileError()) << static_cast<int>(kind);
  }
}

TEST_F(GuardedOpsTest, AFileThatIsOnlyOpenElsewhereIsNotHeld) {
  OtherProcess reader(Path("plain"), std::nullopt);
  ASSERT_TRUE(reader.ready());
  files.TestFileNotHeld(Path("plain"));
  EXPECT_EQ(0, files.LastFileError());
}

TEST_F(GuardedOpsTest, TheHeldTestLeavesNoLockBehind) {
  files.TestFileNotHeld(Path("plain"));
  // Both kinds conflict with shared locks as well as exclusive ones, so taking them shows that
  // neither sort was left.
  for (LockKind kind : {LockKind::kFlockExclusive, LockKind::kRecordWrite}) {
    OtherProcess locker(Path("plain"), kind);
    EXPECT_TRUE(locker.ready()) << static_cast<int>(kind);
  }
}

TEST_F(GuardedOpsTest, TheHeldTestOfAMissingFileIsRecorded) {
  files.TestFileNotHeld(Path("missing"));
  EXPECT_EQ(53, files.LastFileError());
}

TEST_F(GuardedOpsTest, AFileLockedWithTheFlockCommandIsHeld) {
  if (system("command -v flock >/dev/null 2>&1") != 0) GTEST_SKIP() << "util-linux flock missing";
  const std::string path = Path("plain");
  int started[2];
  ASSERT_EQ(0, pipe(started));
  const pid_t child = fork();
  if (child == 0) {
    // The shell opens the file, has flock lock that open file and keeps it
    // as "sleep"; it reports on descriptor 3 once the lock is taken.
    dup2(started[1], 3);
    // The path is passed as $0, so the shell does not parse it as code. The lock outlives the
    // flock command because descriptor 4 stays open, and exec keeps the process id, so the signal
    // sent to child reaches the sleep that holds the lock.
    execlp("sh", "sh", "-c", "exec 4<\"$0\" && flock --shared 4 && echo >&3 && exec sleep 60",
           path.c_str(), nullptr);
    _exit(127);
  }
  // Otherwise the read would block for good if the shell ended without reporting.
  close(started[1]);
  char ignored;
  ASSERT_EQ(1, read(started[0], &ignored, 1));
  files.TestFileNotHeld(path);
  EXPECT_EQ(86, files.LastFileError());
  kill(child, SIGTERM);
  // Waits for the holder to be gone before the file is tested again; the signal alone does not
  // guarantee that.
  waitpid(child, nullptr, 0);
  close(started[0]);
  files.TestFileNotHeld(path);
  EXPECT_EQ(0, files.LastFileError());
}

TEST_F(GuardedOpsTest, SyncingADirectoryIsRecordedLikeTheOtherOperations) {
  files.SyncDirectoryOf(Path("plain"));
  EXPECT_EQ(0, files.LastFileError());
  EnterDirectory();
  // A name without a slash lies in the current directory, which is then the one to sync.
  files.SyncDirectoryOf("plain");
  EXPECT_EQ(0, files.LastFileError());
  files.SyncDirectoryOf(Path("no-such-directory/L"));
  EXPECT_EQ(76, files.LastFileError());
}

TEST_F(GuardedOpsTest, ACopyIsPrivateUntilItHasTheAttributesOfItsFile) {
  // A mode unlike the 0600 or 0644 a new file often has, so a match points to a copied mode.
  chmod(Path("plain").c_str(), 0640);
  const FileIdentity identity = *files.Identify(Path("plain"));
  files.CopyFile(Path("plain"), identity, Path("copy"), [] {});
  EXPECT_EQ(0, files.LastFileError());
  EXPECT_EQ("plain content", ReadFile("copy"));
  struct stat status;
  stat(Path("copy").c_str(), &status);
  EXPECT_EQ(0640u, status.st_mode & 0777);
  // Shows a file of its own, not a second link to plain.
  EXPECT_NE(InodeOf(Path("plain")), InodeOf(Path("copy")));
}

TEST_F(GuardedOpsTest, ACopyOfAFileThatChangedIsNotMade) {
  const FileIdentity identity = *files.Identify(Path("plain"));
  WriteFile("plain", "plain content, changed");
  // The identity was taken before the write, so it no longer fits the file and the copy is
  // refused.
  files.CopyFile(Path("plain"), identity, Path("copy"), [] {});
  EXPECT_EQ(86, files.LastFileError());
  EXPECT_FALSE(Exists("copy"));
  // With a fresh identity the source passes, and the existing target is what stops the copy.
  files.CopyFile(Path("plain"), *files.Identify(Path("plain")), Path("other"), [] {});
  EXPECT_EQ(58, files.LastFileError());
  EXPECT_EQ("other content", ReadFile("other"));
}

}  // namespace
}  // namespace dabrin
