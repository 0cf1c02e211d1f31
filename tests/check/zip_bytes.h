#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "check/archive_date.h"

namespace dabrin {

// A member of a ZIP archive made for a test, with the DOS date and time its
// headers carry.
struct ZipMember {
  std::string name;
  int year = 1993;
  int month = 5;
  int day = 2;
  int hour = 12;
  int minute = 0;
  std::string data = "contents";
};

std::uint16_t DosDate(int year, int month, int day);
std::uint16_t DosTime(int hour, int minute);

// A ZIP archive of the members as libzip writes it (deflated), in memory.
std::string LibzipArchive(const std::vector<ZipMember>& members);

// ZIP records written byte by byte, for archives libzip would never write.
struct RawMember {
  std::string name;
  std::uint16_t dos_date = DosDate(1993, 5, 2);
  std::uint16_t dos_time = 0;
  std::string extra = {};  // the central record's extra field
  std::uint32_t compressed_size = 0;
  std::uint32_t size = 0;
};

// Local headers without data, the central directory and its end record.
std::string RawArchive(const std::vector<RawMember>& members);
// The parts of a raw archive, to be put together otherwise.
std::string LocalHeader(const RawMember& member);
std::string CentralRecord(const RawMember& member, std::uint32_t local_offset);
std::string EndRecord(std::uint64_t members, std::uint64_t directory_size,
                      std::uint64_t directory_offset, std::uint16_t disk = 0);
// The ZIP64 end record and its locator, which stand before EndRecord.
std::string Zip64End(std::uint64_t members, std::uint64_t directory_size,
                     std::uint64_t directory_offset);
std::string Zip64Locator(std::uint64_t end_offset);
// A ZIP64 extra field with both sizes.
std::string Zip64SizesExtra(std::uint64_t size, std::uint64_t compressed_size);

// An archive held in memory that counts its reads. It can claim a size
// larger than its bytes (a file cut short while it is read) and fail at a
// read (throwing a runtime_error with `failure`).
class MemoryArchive : public ArchiveSource {
 public:
  explicit MemoryArchive(std::string bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {}

  void ClaimSize(std::uint64_t size) { size_ = size; }
  void FailReads(std::string failure) { failure_ = std::move(failure); }

  std::uint64_t Size() override { return size_; }
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size) override;

  int reads() const { return reads_; }
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  std::string bytes_;
  std::uint64_t size_;
  std::string failure_;
  int reads_ = 0;
  std::uint64_t bytes_read_ = 0;
};

}  // namespace dabrin
