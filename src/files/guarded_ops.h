#pragma once

#include <cstdint>
#include <string>

namespace dabrin {

// The outcome of the most recent guarded operation: code 0 when it
// succeeded, else the failure's code (53 file not found, 58 file already
// exists, 64 bad file name, 75 path/file access error, 86 sharing violation...).
struct FileErrorRecord {
  std::int16_t code = 0;
};

// Guarded operations never stop the program: each clears the record when it
// begins and records its failure there.
bool FileIsPresent(const std::string& name);
void EraseFile(const std::string& name);
// Never replaces an existing file of the new name.
void RenameFile(const std::string& old_name, const std::string& new_name);
// Gives the file a second name; fails where the new name exists.
void LinkFile(const std::string& name, const std::string& new_name);
// Renames over an existing file of the new name, in one atomic step.
void ReplaceFile(const std::string& old_name, const std::string& new_name);
// Records code 86 (sharing violation) while another process holds a lock on
// the file; takes no lock of its own.
void TestFileNotHeld(const std::string& name);

bool FileOpFailed();
int LastFileError();
void SetFileError(int code);

// The code a failure number gives (0-33; larger numbers use entry 33).
int SystemErrorCode(int failure_number);
// The code a device error number gives (0-12; larger numbers use entry 13).
int DeviceErrorCode(int device_error);
// The failure number closest to a host errno value.
int FailureNumberForErrno(int error);
// The code recorded for a host errno value.
int FileErrorCodeForErrno(int error);
// The system's message text for a code, e.g. "Disk full" for 61; empty when
// the code has none.
const char* ErrorMessageText(int code);

}  // namespace dabrin
