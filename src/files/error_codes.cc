#include <cerrno>

#include "files/file_error.h"
#include "files/guarded_ops.h"
#include "files/path_parts.h"

namespace dabrin {

const std::array<std::uint8_t, 34> SystemErrorCodes = {
    0,  127, 53, 76, 78, 75, 52, 127, 127, 127, 127, 127, 127, 127, 127, 77, 75,
    74, 53,  64, 58, 61, 67, 62, 80,  81,  82,  83,  84,  73,  85,  86,  87, 127};

const std::array<std::uint8_t, 14> DeviceErrorCodes = {70, 68, 71, 57, 57, 57, 57,
                                                       72, 57, 27, 25, 57, 57, 127};

int SystemErrorCode(int failure_number) {
  const int last = static_cast<int>(SystemErrorCodes.size()) - 1;
  if (failure_number < 0 || failure_number > last) failure_number = last;
  return SystemErrorCodes[static_cast<std::size_t>(failure_number)];
}

int DeviceErrorCode(int device_error) {
  const int last = static_cast<int>(DeviceErrorCodes.size()) - 1;
  if (device_error < 0 || device_error > last) device_error = last;
  return DeviceErrorCodes[static_cast<std::size_t>(device_error)];
}

int FailureNumberForErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return 5;
    case EBADF:
      return 6;
    case EXDEV:
      return 17;
    case ENAMETOOLONG:
    case EILSEQ:
      return 19;
    case EEXIST:
    case ENOTEMPTY:
      return 20;
    case ENOSPC:
    case EDQUOT:
      return 21;
    case ENOSYS:
    case EOPNOTSUPP:
      return 29;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return 31;
    default:
      return 1;
  }
}

int DeviceErrorForErrno(int error) {
  switch (error) {
    case ENXIO:
    case ENODEV:
      return 1;
    case ENOMEDIUM:
      return 2;
    case EMEDIUMTYPE:
      return 7;
    case EIO:
      return 12;
    default:
      return -1;
  }
}

int FileErrorCodeForErrno(int error) {
  const int device_error = DeviceErrorForErrno(error);
  if (device_error >= 0) return DeviceErrorCode(device_error);
  return SystemErrorCode(FailureNumberForErrno(error));
}

int FatalCodeForErrno(int error, const std::string& path) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return kCodeDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return kCodePermissionDenied;
    case ENOENT:
      return path.empty() || DirectoryOfPathExists(path) ? kCodeFileNotFound : kCodePathNotFound;
    case ENOTDIR:
      return kCodePathNotFound;
    case EMFILE:
    case ENFILE:
      return kCodeTooManyFiles;
    case EIO:
      return kCodeDeviceIoError;
    default:
      return kCodePathFileAccessError;
  }
}

const char* ErrorMessageText(int code) {
  switch (code) {
    case kCodeDeviceFault:
      return "Device fault";
    case kCodeOutOfPaper:
      return "Out of paper";
    case kCodeBadFileNameOrNumber:
      return "Bad file name or number";
    case kCodeFileNotFound:
      return "File not found";
    case kCodeDeviceIoError:
      return "Device I/O error";
    case kCodeFileAlreadyExists:
      return "File already exists";
    case kCodeDiskFull:
      return "Disk full";
    case kCodeInputPastEndOfFile:
      return "Input past end of file";
    case kCodeBadFileName:
      return "Bad file name";
    case kCodeTooManyFiles:
      return "Too many files";
    case kCodeDeviceUnavailable:
      return "Device unavailable";
    case kCodePermissionDenied:
      return "Permission denied";
    case kCodeDiskNotReady:
      return "Disk not ready";
    case kCodeDiskMediaError:
      return "Disk-media error";
    case kCodeAdvancedFeatureUnavailable:
      return "Advanced feature unavailable";
    case kCodeRenameAcrossDisks:
      return "Rename across disks";
    case kCodePathFileAccessError:
      return "Path/File access error";
    case kCodePathNotFound:
      return "Path not found";
    default:
      return "";
  }
}

}  // namespace dabrin
