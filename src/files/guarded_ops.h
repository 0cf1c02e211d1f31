#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/file_calls.h"
#include "files/file_error.h"

namespace dabrin {

// The guarded file operations: they never stop the program and never throw.
// Each clears the error record when it begins and records its failure there:
// code 0 when it succeeded, else the failure's code (53 file not found, 58
// file already exists, 64 bad file name, 75 path/file access error, 86
// sharing violation...). Names are used exactly as given ("*" and "?" are
// ordinary characters); an empty name, or one holding a NUL byte, records 64
// and touches nothing. The record belongs to this object.
class FileOperations {
 public:
  explicit FileOperations(FileCalls& calls) : calls_(calls) {}

  // True when `name` is a regular file or a link to one, hidden or not; never
  // a directory. A missing file in an existing directory records nothing, a
  // missing directory records 76, a name too long for the host records 64,
  // and a directory or other entry that is no file records 53.
  bool FileIsPresent(const std::string& name);
  // Deletes the file (a link is deleted itself); never deletes a directory.
  void EraseFile(const std::string& name);
  // As EraseFile, where a missing file is no failure: nothing is recorded
  // for it, and no look at its directory is made to tell why it is missing.
  void EraseFileIfPresent(const std::string& name);
  // Never replaces an existing file of the new name (58 when one exists).
  void RenameFile(const std::string& old_name, const std::string& new_name);
  // Gives the file a second name; records 58 where the new name exists, and
  // 73 where the system refuses the file a second name (protected hard links,
  // too many links, a file system without them).
  void LinkFile(const std::string& name, const std::string& new_name);
  // Renames over an existing file of the new name, in one atomic step.
  void ReplaceFile(const std::string& old_name, const std::string& new_name);
  // Swaps the files of two existing names in one atomic step; records 73
  // where the file system cannot.
  void ExchangeFiles(const std::string& name, const std::string& other);
  // Makes `new_name` a durable private copy of the file `name` with its
  // attributes, while `name` is still `expected`; a change records 86. It
  // copies in pieces, asking `stop` before each: a stop deletes the copy and
  // passes on. Whatever ends it early, `new_name` does not remain.
  void CopyFile(const std::string& name, const FileIdentity& expected, const std::string& new_name,
                const std::function<void()>& stop);
  // Opens the file and takes its locks (see OpenLocked in
  // files/composed_calls.h) for as long as the descriptor it returns is
  // open; records 86 and returns -1 while another process holds a lock on it.
  // `reading`: opened for reading only, as a file this process holds a read
  // lease on must be.
  int HoldFile(const std::string& name, bool reading = false);
  // Records 86 (sharing violation) while another process holds a lock on the
  // file (an flock lock, or a POSIX or open-file-description record lock of
  // any kind); takes no lock that outlasts the test.
  void TestFileNotHeld(const std::string& name);
  // Makes a rename in the directory of `name` durable.
  void SyncDirectoryOf(const std::string& name);

  // True when the record's code is not 0.
  bool FileOpFailed() const { return record_.code != 0; }
  // The record's code: 0 or the last operation's failure.
  int LastFileError() const { return record_.code; }
  // The errno behind the last failure, for messages; 0 when there is none.
  int LastErrno() const { return record_.error; }
  // Puts `code` in the record, as an operation failing with it would.
  void SetFileError(int code) { record_ = {static_cast<std::int16_t>(code), 0}; }

  // Neither of these records anything.
  // The file `name` names now, following links; nothing when there is none.
  std::optional<FileIdentity> Identify(const std::string& name);
  // True when this process may delete or replace `name` (or it is missing).
  bool Replaceable(const std::string& name);
  // True when the directory that holds `name` exists.
  bool DirectoryOfExists(const std::string& name);
  // True when `name` is a file of another user than this process's.
  bool OwnedByAnotherUser(const std::string& name) {
    FileStatus status;
    return calls_.Status(name, false, status) == 0 && status.owner != calls_.ProcessUser();
  }
  // For each file, whether another process waits to lock it; none where
  // the system cannot tell.
  std::vector<bool> LockWaitedFor(const std::vector<FileIdentity>& files);
  // Gives back a descriptor of HoldFile.
  void Close(int fd) { calls_.Close(fd); }
  // True when both files can be read and hold the same bytes.
  bool SameContents(const std::string& name, const std::string& other);

 private:
  struct FileErrorRecord {
    std::int16_t code = 0;
    int error = 0;
  };

  void Begin() { record_ = {}; }
  void Record(int code, int error) { record_ = {static_cast<std::int16_t>(code), error}; }
  bool AcceptName(const std::string& name);
  bool EntryExists(const std::string& name);
  int MissingFailure(const std::string& name);
  void RecordErrno(int error, const std::string& name);
  void RecordMoveErrno(int error, const std::string& old_name, const std::string& new_name);
  int CopyOpenFile(const FileIdentity& expected, int from, int to,
                   const std::function<void()>& stop);
  int CopyAttributesOf(const std::string& name, int from, const std::string& new_name, int to);

  FileCalls& calls_;
  FileErrorRecord record_;
};

// The codes that failure numbers 0-33 give.
extern const std::array<std::uint8_t, 34> SystemErrorCodes;
// The codes that device errors 0-13 give.
extern const std::array<std::uint8_t, 14> DeviceErrorCodes;

// The code a failure number gives (0-33; larger numbers use entry 33).
int SystemErrorCode(int failure_number);
// The code a device error number gives (0-12; larger numbers use entry 13).
int DeviceErrorCode(int device_error);
// The failure number closest to a host errno value that is no device error
// (2 file not found, 3 path not found, 5 access denied, 17 not the same
// device, 19 bad name, 20 exists, 21 disk full, 31 sharing violation...; 1
// for one without a closer match).
int FailureNumberForErrno(int error);
// The device error number closest to a host errno value (EIO 12 general
// failure, ENXIO 1 unknown unit...), or -1 when it is no device error.
int DeviceErrorForErrno(int error);
// The code recorded for a host errno value.
int FileErrorCodeForErrno(int error);

}  // namespace dabrin
