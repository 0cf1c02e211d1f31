// What a failed file call tells the sysop: the message of the fatal stop that
// ends the run, for each errno a run meets while it opens, reads, writes,
// creates or syncs a file. Whether the replacement waits for a failure or
// gives up at once is tried per errno on the real binary (the failure table
// of tests/reliability/transaction_test.cc).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "files/file_calls.h"
#include "files/file_error.h"
#include "support/scratch_files.h"

namespace dabrin {
namespace {

// The fatal stop of a run whose call on `path` failed with `error` while
// `doing` it, as the run's file layer reports such a failure.
std::string StopText(int error, const std::string& doing, const std::string& path) {
  try {
    ThrowFileError(PosixFileCalls(), error, doing, path);
  } catch (const FileError& failure) {
    return FatalStopText(failure);
  }
  return "no failure";
}

struct StopCase {
  const char* error_name;
  int error;
  const char* doing;
  const char* file;  // in the board's directory
  const char* message;
};

const StopCase kStopCases[] = {
    {"ENOENT", ENOENT, "opening", "DIR1", "File not found while opening DIR1"},
    {"ENOTDIR", ENOTDIR, "opening", "DIR1", "Path not found while opening DIR1"},
    {"EACCES", EACCES, "opening", "DIR1", "Permission denied while opening DIR1"},
    {"EPERM", EPERM, "creating", "DIR1.###", "Permission denied while creating DIR1.###"},
    {"EROFS", EROFS, "creating", "DIR1.###", "Permission denied while creating DIR1.###"},
    {"ENOSPC", ENOSPC, "writing", "DIR1.###", "Disk full while writing DIR1.###"},
    {"EDQUOT", EDQUOT, "writing", "DIR1.###", "Disk full while writing DIR1.###"},
    {"ENOSPC", ENOSPC, "syncing", "DIR1.###", "Disk full while syncing DIR1.###"},
    {"EIO", EIO, "reading", "DIR1", "Device I/O error while reading DIR1"},
    {"EIO", EIO, "syncing", "DIR1.###", "Device I/O error while syncing DIR1.###"},
    {"EMFILE", EMFILE, "opening", "DIR1", "Too many files while opening DIR1"},
    {"ENFILE", ENFILE, "opening", "DIR1", "Too many files while opening DIR1"},
    {"EBUSY", EBUSY, "opening", "DIR1", "Path/File access error while opening DIR1"},
    {"EAGAIN", EAGAIN, "reading", "DIR1", "Path/File access error while reading DIR1"},
    {"ETXTBSY", ETXTBSY, "creating", "DIR1.###", "Path/File access error while creating DIR1.###"},
    {"EXDEV", EXDEV, "creating", "DIR1.###", "Path/File access error while creating DIR1.###"},
    {"EEXIST", EEXIST, "creating", "DIR1.###", "Path/File access error while creating DIR1.###"},
    {"ENAMETOOLONG", ENAMETOOLONG, "opening", "DIR1", "Path/File access error while opening DIR1"},
    {"EISDIR", EISDIR, "reading", "DIR1", "Path/File access error while reading DIR1"},
    {"EINVAL", EINVAL, "writing", "DIR1.###", "Path/File access error while writing DIR1.###"},
};

TEST(FatalStopText, NamesTheCauseOfEachFailureAndTheFile) {
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(std::string(c.error_name) + " " + c.doing);
    EXPECT_EQ(c.message, StopText(c.error, c.doing, c.file));
  }
}

// The board's directory exists or not: a missing listing, or a listing path
// whose directory is missing (a DIR.LST record naming a conference that was
// moved away).
TEST(FatalStopText, TellsAMissingFileFromAMissingDirectory) {
  ScopedTempDir board;
  const std::string listing = (board / "DIR1").string();
  const std::string elsewhere = (board / "CONF9" / "DIR1").string();
  EXPECT_EQ("File not found while opening " + listing, StopText(ENOENT, "opening", listing));
  EXPECT_EQ("Path not found while opening " + elsewhere, StopText(ENOENT, "opening", elsewhere));
}

// No failure of the host leaves the sysop without a cause to read.
TEST(FatalStopText, EveryHostErrorHasAMessage) {
  for (int error = 1; error < 134; ++error) {
    EXPECT_FALSE(StopText(error, "reading", "DIR1").starts_with("Unprintable error"))
        << std::strerror(error);
  }
}

TEST(FatalStopText, ACodeWithoutAMessageIsAnUnprintableError) {
  EXPECT_EQ("Unprintable error while renaming DIR1.### to DIR1",
            FatalStopText(FileError(kCodeSharingViolation, "renaming DIR1.### to DIR1")));
  EXPECT_EQ("Input past end of file while reading dabrin.cfg",
            FatalStopText(FileError(kCodeInputPastEndOfFile, "reading dabrin.cfg")));
}

// The message texts of the codes a fatal stop or a refused DIR.LST record
// shows.
TEST(ErrorMessageText, IsTheSystemsTextOfEachCodeASysopReads) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {kCodeFileNotFound, "File not found"},
      {kCodeDeviceIoError, "Device I/O error"},
      {kCodeDiskFull, "Disk full"},
      {kCodeInputPastEndOfFile, "Input past end of file"},
      {kCodeTooManyFiles, "Too many files"},
      {kCodePermissionDenied, "Permission denied"},
      {kCodePathFileAccessError, "Path/File access error"},
      {kCodePathNotFound, "Path not found"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(c.text, ErrorMessageText(c.code)) << c.code;
}

}  // namespace
}  // namespace dabrin
