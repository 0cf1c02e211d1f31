#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "files/file_error.h"
#include "files/guarded_ops.h"

namespace dabrin {
namespace {

struct NumberAndCode {
  int number;
  int code;
};

TEST(SystemErrorCodeTest, GivesTheCodeOfEveryFailureNumber) {
  const NumberAndCode cases[] = {
      {0, 0},   {1, 127},  {2, 53},   {3, 76},    {4, 78},   {5, 75},   {6, 52},   {7, 127},
      {8, 127}, {9, 127},  {10, 127}, {11, 127},  {12, 127}, {13, 127}, {14, 127}, {15, 77},
      {16, 75}, {17, 74},  {18, 53},  {19, 64},   {20, 58},  {21, 61},  {22, 67},  {23, 62},
      {24, 80}, {25, 81},  {26, 82},  {27, 83},   {28, 84},  {29, 73},  {30, 85},  {31, 86},
      {32, 87}, {33, 127}, {34, 127}, {200, 127}, {-1, 127}};
  for (const auto& c : cases)
    EXPECT_EQ(c.code, SystemErrorCode(c.number)) << "failure " << c.number;
  EXPECT_EQ(34u, SystemErrorCodes.size());
}

TEST(DeviceErrorCodeTest, GivesTheCodeOfEveryDeviceError) {
  const NumberAndCode cases[] = {{0, 70},  {1, 68},   {2, 71},   {3, 57},   {4, 57},  {5, 57},
                                 {6, 57},  {7, 72},   {8, 57},   {9, 27},   {10, 25}, {11, 57},
                                 {12, 57}, {13, 127}, {14, 127}, {99, 127}, {-1, 127}};
  for (const auto& c : cases)
    EXPECT_EQ(c.code, DeviceErrorCode(c.number)) << "device " << c.number;
  EXPECT_EQ(14u, DeviceErrorCodes.size());
}

TEST(FileErrorCodeForErrnoTest, TranslatesHostErrorsIntoTheSystemsCodes) {
  const NumberAndCode cases[] = {
      {0, 0},          {ENOENT, 53},    {ENOTDIR, 76},      {ELOOP, 76},   {EMFILE, 78},
      {ENFILE, 78},    {EACCES, 75},    {EPERM, 75},        {EROFS, 75},   {EISDIR, 75},
      {EBADF, 52},     {EXDEV, 74},     {ENAMETOOLONG, 64}, {EILSEQ, 64},  {EEXIST, 58},
      {ENOTEMPTY, 58}, {ENOSPC, 61},    {EDQUOT, 61},       {ENOSYS, 73},  {EOPNOTSUPP, 73},
      {EBUSY, 86},     {ETXTBSY, 86},   {EAGAIN, 86},       {EIO, 57},     {ENXIO, 68},
      {ENODEV, 68},    {ENOMEDIUM, 71}, {EMEDIUMTYPE, 72},  {ENOMEM, 127}, {EINVAL, 127}};
  for (const auto& c : cases)
    EXPECT_EQ(c.code, FileErrorCodeForErrno(c.number)) << std::strerror(c.number);
}

TEST(ErrorMessageTextTest, GivesTheSystemsTextForEachCodeThatHasOne) {
  const struct {
    int code;
    const char* text;
  } cases[] = {{25, "Device fault"},
               {27, "Out of paper"},
               {52, "Bad file name or number"},
               {53, "File not found"},
               {57, "Device I/O error"},
               {58, "File already exists"},
               {61, "Disk full"},
               {62, "Input past end of file"},
               {64, "Bad file name"},
               {67, "Too many files"},
               {68, "Device unavailable"},
               {70, "Permission denied"},
               {71, "Disk not ready"},
               {72, "Disk-media error"},
               {73, "Advanced feature unavailable"},
               {74, "Rename across disks"},
               {75, "Path/File access error"},
               {76, "Path not found"}};
  for (const auto& c : cases)
    EXPECT_STREQ(c.text, ErrorMessageText(c.code)) << c.code;
}

TEST(ErrorMessageTextTest, IsEmptyForCodesWithoutText) {
  for (int code : {0, 77, 78, 80, 81, 82, 83, 84, 85, 86, 87, 127, -5, 1000})
    EXPECT_STREQ("", ErrorMessageText(code)) << code;
}

TEST(FatalCodeForErrnoTest, NamesTheCauseOfAFailedReadOrWrite) {
  const NumberAndCode cases[] = {{ENOSPC, 61},  {EDQUOT, 61}, {EACCES, 70}, {EPERM, 70},
                                 {EROFS, 70},   {EMFILE, 67}, {ENFILE, 67}, {EIO, 57},
                                 {ENOTDIR, 76}, {EISDIR, 75}, {EINVAL, 75}, {EFBIG, 75}};
  for (const auto& c : cases)
    EXPECT_EQ(c.code, FatalCodeForErrno(c.number)) << std::strerror(c.number);
}

TEST(FatalCodeForErrnoTest, TellsAMissingFileFromAMissingDirectory) {
  EXPECT_EQ(53, FatalCodeForErrno(ENOENT));
  EXPECT_EQ(76, FatalCodeForErrno(ENOENT, false));
}

TEST(FatalCodeForErrnoTest, EveryHostErrorGivesACodeWithAMessage) {
  for (int error = 1; error < 134; ++error)
    EXPECT_STRNE("", ErrorMessageText(FatalCodeForErrno(error))) << std::strerror(error);
}

}  // namespace
}  // namespace dabrin
