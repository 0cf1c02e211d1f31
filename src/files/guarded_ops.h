#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "files/file_error.h"

namespace dabrin {

// One error record for the whole program holds the outcome of the most
// recent guarded operation: code 0 when it succeeded, else the failure's code
// (53 file not found, 58 file already exists, 64 bad file name, 75 path/file
// access error, 86 sharing violation...).

// Guarded operations never stop the program and never throw: each clears the
// record when it begins and records its failure there. Names are used exactly
// as given ("*" and "?" are ordinary characters); an empty name, or one
// holding a NUL byte, records 64 and touches nothing.

// True when `name` is a regular file or a link to one, hidden or not; never a
// directory. A missing file in an existing directory records nothing, a
// missing directory records 76, a name too long for the host records 64, and
// a directory or other entry that is no file records 53.
bool FileIsPresent(const std::string& name);
// Deletes the file (a link is deleted itself); never deletes a directory.
void EraseFile(const std::string& name);
// Never replaces an existing file of the new name (58 when one exists).
void RenameFile(const std::string& old_name, const std::string& new_name);
// Gives the file a second name; records 58 where the new name exists, and
// 73 where the file system cannot give a file a second name.
void LinkFile(const std::string& name, const std::string& new_name);
// Renames over an existing file of the new name, in one atomic step.
void ReplaceFile(const std::string& old_name, const std::string& new_name);
// Records 86 (sharing violation) while another process holds a lock on the
// file (an flock lock, or a POSIX or open-file-description record lock of any
// kind); takes no lock that outlasts the test.
void TestFileNotHeld(const std::string& name);

// True when the record's code is not 0.
bool FileOpFailed();
// The record's code: 0 or the last operation's failure.
int LastFileError();
// Puts `code` in the record, as an operation failing with it would.
void SetFileError(int code);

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
