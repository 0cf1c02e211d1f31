/*
 * Turns host errno values into the codes the program records or shows, by two separate routes. For
 * a guarded operation, the errno first becomes a small device error or failure number, which then
 * indexes one of two byte tables. For a fatal stop it goes straight to a code that has a message
 * text. The same errno can therefore give two codes: EMFILE is recorded as 78 but shown as 67.
 * Nothing here keeps state between calls.
 */
#include <cerrno>

#include "files/file_error.h"
#include "files/guarded_ops.h"

namespace dabrin {

// An entry's position is its failure number, so inserting one shifts what the later numbers give.
// The extern declaration in guarded_ops.h must stay visible here, since a const at namespace scope
// is otherwise local to its file.
const std::array<std::uint8_t, 34> SystemErrorCodes = {
    0,  127, 53, 76, 78, 75, 52, 127, 127, 127, 127, 127, 127, 127, 127, 77, 75,
    74, 53,  64, 58, 61, 67, 62, 80,  81,  82,  83,  84,  73,  85,  86,  87, 127};

const std::array<std::uint8_t, 14> DeviceErrorCodes = {70, 68, 71, 57, 57, 57, 57,
                                                       72, 57, 27, 25, 57, 57, 127};

int SystemErrorCode(int failure_number) {
  const int last = static_cast<int>(SystemErrorCodes.size()) - 1;
  // Numbers outside the table, negative ones included, take the last entry: 40 and -1 both become
  // 33 and give 127.
  if (failure_number < 0 || failure_number > last) failure_number = last;
  return SystemErrorCodes[static_cast<std::size_t>(failure_number)];
}

int DeviceErrorCode(int device_error) {
  const int last = static_cast<int>(DeviceErrorCodes.size()) - 1;
  if (device_error < 0 || device_error > last) device_error = last;
  return DeviceErrorCodes[static_cast<std::size_t>(device_error)];
}

namespace {

// A host errno value and the number it is known by here.
struct ErrnoNumber {
  int error;
  int number;
};

constexpr ErrnoNumber kFailureNumbers[] = {
    {0, 0},          {ENOENT, 2},   {ENOTDIR, 3},       {ELOOP, 3},   {EMFILE, 4},
    {ENFILE, 4},     {EACCES, 5},   {EPERM, 5},         {EROFS, 5},   {EISDIR, 5},
    {EBADF, 6},      {EXDEV, 17},   {ENAMETOOLONG, 19}, {EILSEQ, 19}, {EEXIST, 20},
    {ENOTEMPTY, 20}, {ENOSPC, 21},  {EDQUOT, 21},       {ENOSYS, 29}, {EOPNOTSUPP, 29},
    {EBUSY, 31},     {ETXTBSY, 31}, {EAGAIN, 31},
};

constexpr ErrnoNumber kDeviceErrors[] = {
    {ENXIO, 1}, {ENODEV, 1}, {ENOMEDIUM, 2}, {EMEDIUMTYPE, 7}, {EIO, 12},
};

// The codes whose failures a fatal stop reports by their own message; the
// rest are "Path/File access error".
constexpr ErrnoNumber kFatalCodes[] = {
    {ENOSPC, kCodeDiskFull},        {EDQUOT, kCodeDiskFull},        {EACCES, kCodePermissionDenied},
    {EPERM, kCodePermissionDenied}, {EROFS, kCodePermissionDenied}, {ENOTDIR, kCodePathNotFound},
    {EMFILE, kCodeTooManyFiles},    {ENFILE, kCodeTooManyFiles},    {EIO, kCodeDeviceIoError},
};

struct CodeText {
  int code;
  const char* text;
};

constexpr CodeText kMessageTexts[] = {
    {kCodeDeviceFault, "Device fault"},
    {kCodeOutOfPaper, "Out of paper"},
    {kCodeBadFileNameOrNumber, "Bad file name or number"},
    {kCodeFileNotFound, "File not found"},
    {kCodeDeviceIoError, "Device I/O error"},
    {kCodeFileAlreadyExists, "File already exists"},
    {kCodeDiskFull, "Disk full"},
    {kCodeInputPastEndOfFile, "Input past end of file"},
    {kCodeBadFileName, "Bad file name"},
    {kCodeTooManyFiles, "Too many files"},
    {kCodeDeviceUnavailable, "Device unavailable"},
    {kCodePermissionDenied, "Permission denied"},
    {kCodeDiskNotReady, "Disk not ready"},
    {kCodeDiskMediaError, "Disk-media error"},
    {kCodeAdvancedFeatureUnavailable, "Advanced feature unavailable"},
    {kCodeRenameAcrossDisks, "Rename across disks"},
    {kCodePathFileAccessError, "Path/File access error"},
    {kCodePathNotFound, "Path not found"},
};

template <std::size_t N>
int Lookup(const ErrnoNumber (&table)[N], int error, int otherwise) {
  for (const ErrnoNumber& entry : table) {
    if (entry.error == error) return entry.number;
  }
  return otherwise;
}

}  // namespace

int FailureNumberForErrno(int error) {
  return Lookup(kFailureNumbers, error, 1);
}

int DeviceErrorForErrno(int error) {
  return Lookup(kDeviceErrors, error, -1);
}

int FileErrorCodeForErrno(int error) {
  // Device errors are looked up first because FailureNumberForErrno would give them its catch-all
  // 1: EIO becomes 12 and code 57, not 1 and 127. ENOSPC is in the other table, so it becomes 21
  // and code 61.
  const int device_error = DeviceErrorForErrno(error);
  if (device_error >= 0) return DeviceErrorCode(device_error);
  return SystemErrorCode(FailureNumberForErrno(error));
}

int FatalCodeForErrno(int error, bool directory_exists) {
  // ENOENT is the same for a missing file and a missing directory, so the caller has to find out
  // which it is.
  if (error == ENOENT) return directory_exists ? kCodeFileNotFound : kCodePathNotFound;
  return Lookup(kFatalCodes, error, kCodePathFileAccessError);
}

std::string FatalStopText(const FileError& error) {
  std::string text = ErrorMessageText(error.code());
  // A code without a text, such as 86, gives an empty string and not null, so the std::string
  // above can be built from it.
  if (text.empty()) text = "Unprintable error";
  return text + " while " + error.place();
}

const char* ErrorMessageText(int code) {
  for (const CodeText& entry : kMessageTexts) {
    if (entry.code == code) return entry.text;
  }
  return "";
}

}  // namespace dabrin
