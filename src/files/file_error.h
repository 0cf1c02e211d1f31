#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace dabrin {

// The system's error codes that Dabrin records or shows. The error record
// holds them after a failed guarded operation; a fatal stop shows the
// message text of one of them.
inline constexpr int kCodeDeviceFault = 25;
inline constexpr int kCodeOutOfPaper = 27;
inline constexpr int kCodeBadFileNameOrNumber = 52;
inline constexpr int kCodeFileNotFound = 53;
inline constexpr int kCodeDeviceIoError = 57;
inline constexpr int kCodeFileAlreadyExists = 58;
inline constexpr int kCodeDiskFull = 61;
inline constexpr int kCodeInputPastEndOfFile = 62;
inline constexpr int kCodeBadFileName = 64;
inline constexpr int kCodeTooManyFiles = 67;
inline constexpr int kCodeDeviceUnavailable = 68;
inline constexpr int kCodePermissionDenied = 70;
inline constexpr int kCodeDiskNotReady = 71;
inline constexpr int kCodeDiskMediaError = 72;
inline constexpr int kCodeAdvancedFeatureUnavailable = 73;
inline constexpr int kCodeRenameAcrossDisks = 74;
inline constexpr int kCodePathFileAccessError = 75;
inline constexpr int kCodePathNotFound = 76;
inline constexpr int kCodeLockViolation = 85;
inline constexpr int kCodeSharingViolation = 86;

// The system's message text for a code, e.g. "Disk full" for 61; empty when
// the code has none.
const char* ErrorMessageText(int code);

// The code whose message a fatal stop shows for a failed read, write, open,
// sync or close of a file: "Disk full", "Permission denied", "File not found"
// or, when the file's directory is missing, "Path not found", "Too many
// files", "Device I/O error", and "Path/File access error" for the rest.
int FatalCodeForErrno(int error, bool directory_exists = true);

// A failure of ordinary file input or output: the run ends with a fatal stop
// that shows the code's message text and the place, which names the file and
// what was being done ("writing LISTING.DIR.###").
class FileError : public std::runtime_error {
 public:
  FileError(int code, std::string place)
      : std::runtime_error(place), code_(code), place_(std::move(place)) {}
  int code() const { return code_; }
  const std::string& place() const { return place_; }

 private:
  int code_;
  std::string place_;
};

// What a fatal stop shows for the failure: "Disk full while writing
// DIR1.###" ("Unprintable error" for a code without a message text).
std::string FatalStopText(const FileError& error);

}  // namespace dabrin
