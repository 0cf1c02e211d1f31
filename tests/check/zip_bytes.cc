/*
 * Builds ZIP archives in memory and serves them to the code under test. LibzipArchive has libzip
 * write a real archive into a memory source and then copies the bytes out. RawArchive and the
 * record functions put the fields together themselves through Put16, Put32 and Put64, so a test
 * can choose values and arrange records freely. MemoryArchive hands such bytes out at given
 * offsets and counts what was read.
 */
#include "check/zip_bytes.h"

#include <zip.h>

#include <algorithm>
#include <cstring>

namespace dabrin {

namespace {

// Writes the low byte first, whatever the host's byte order, and drops bits above the sixteenth.
// Put32 and Put64 build on this order: 0x04034b50 comes out as 50 4B 03 04.
void Put16(std::string& bytes, std::uint64_t value) {
  bytes.push_back(static_cast<char>(value & 0xFF));
  bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string& bytes, std::uint64_t value) {
  Put16(bytes, value & 0xFFFF);
  Put16(bytes, (value >> 16) & 0xFFFF);
}

void Put64(std::string& bytes, std::uint64_t value) {
  Put32(bytes, value & 0xFFFFFFFF);
  Put32(bytes, value >> 32);
}

[[noreturn]] void LibzipFailed(const char* what, zip_error_t* error) {
  throw std::runtime_error(std::string(what) + ": " + zip_error_strerror(error));
}

void AddMember(zip_t* archive, const ZipMember& member) {
  zip_int64_t index;
  // A name ending in a slash becomes a directory and its data is ignored. The test for an empty
  // name must come first, as back() needs a character.
  if (!member.name.empty() && member.name.back() == '/') {
    index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_CP437);
  } else {
    // The final 0 leaves the memory with the caller. libzip reads it only when the archive is
    // closed, so the members must outlive zip_close.
    zip_source_t* data = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
    index =
        data == nullptr ? -1 : zip_file_add(archive, member.name.c_str(), data, ZIP_FL_ENC_CP437);
    // zip_file_add takes the source over only when it succeeds; after a failure it is still ours
    // to free.
    if (index < 0) zip_source_free(data);
  }
  // A negative index ends the condition before it could be cast to a huge unsigned one.
  if (index < 0 || zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index),
                                        DosTime(member.hour, member.minute),
                                        DosDate(member.year, member.month, member.day), 0) != 0) {
    LibzipFailed("adding a member", zip_get_error(archive));
  }
}

std::string BytesOf(zip_source_t* buffer) {
  std::string bytes;
  if (zip_source_open(buffer) != 0) LibzipFailed("opening the archive", zip_source_error(buffer));
  char chunk[64 * 1024];
  zip_int64_t count;
  // The read gives 0 at the end and a negative count on failure. Both end the loop, and the check
  // after closing tells them apart.
  while ((count = zip_source_read(buffer, chunk, sizeof chunk)) > 0) {
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  zip_source_close(buffer);
  if (count < 0) LibzipFailed("reading the archive", zip_source_error(buffer));
  return bytes;
}

}  // namespace

std::uint16_t DosDate(int year, int month, int day) {
  // Seven bits of years since 1980, four of month, five of day: 05-02-1993 gives 13 << 9 | 5 << 5
  // | 2 = 0x1AA2. Years outside 1980 to 2107 do not fit.
  return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}

std::uint16_t DosTime(int hour, int minute) {
  // The low five bits, which count seconds in twos, stay 0.
  return static_cast<std::uint16_t>(hour << 11 | minute << 5);
}

std::string LibzipArchive(const std::vector<ZipMember>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) LibzipFailed("a buffer", &error);
  // Closing the archive gives up its reference to the source. This extra one keeps the written
  // bytes alive for BytesOf until the zip_source_free below.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) LibzipFailed("creating an archive", &error);
  for (const ZipMember& member : members)
    AddMember(archive, member);
  // The archive is written only here, so the buffer can't be read earlier. A failed close leaves
  // the archive open, and its error can still be asked for.
  if (zip_close(archive) != 0) LibzipFailed("writing the archive", zip_get_error(archive));
  std::string bytes = BytesOf(buffer);
  zip_source_free(buffer);
  return bytes;
}

std::string LocalHeader(const RawMember& member) {
  std::string bytes;
  Put32(bytes, 0x04034b50);
  Put16(bytes, 20);  // version needed
  Put16(bytes, 0);   // flags
  Put16(bytes, 0);   // stored
  Put16(bytes, member.dos_time);
  Put16(bytes, member.dos_date);
  Put32(bytes, 0);  // CRC
  Put32(bytes, member.compressed_size);
  Put32(bytes, member.size);
  Put16(bytes, member.name.size());
  // No extra field here, even if the member has one: `extra` goes into the central record alone.
  Put16(bytes, 0);
  return bytes + member.name;
}

std::string CentralRecord(const RawMember& member, std::uint32_t local_offset) {
  std::string bytes;
  Put32(bytes, 0x02014b50);
  Put16(bytes, 20);  // made by
  Put16(bytes, 20);  // version needed
  Put16(bytes, 0);   // flags
  Put16(bytes, 0);   // stored
  Put16(bytes, member.dos_time);
  Put16(bytes, member.dos_date);
  Put32(bytes, 0);  // CRC
  Put32(bytes, member.compressed_size);
  Put32(bytes, member.size);
  Put16(bytes, member.name.size());
  Put16(bytes, member.extra.size());
  Put16(bytes, 0);  // comment
  Put16(bytes, 0);  // disk
  Put16(bytes, 0);  // internal attributes
  Put32(bytes, 0);  // external attributes
  // Where the member's local header starts, counted from the start of the archive.
  Put32(bytes, local_offset);
  return bytes + member.name + member.extra;
}

std::string EndRecord(std::uint64_t members, std::uint64_t directory_size,
                      std::uint64_t directory_offset, std::uint16_t disk) {
  std::string bytes;
  Put32(bytes, 0x06054b50);
  Put16(bytes, disk);
  Put16(bytes, disk);
  // A number too large for its field is written as all ones, the ZIP sign to look in the ZIP64
  // record. 70,000 members give 0xFFFF; without the limit Put16 would leave 4,464.
  Put16(bytes, std::min<std::uint64_t>(members, 0xFFFF));
  Put16(bytes, std::min<std::uint64_t>(members, 0xFFFF));
  Put32(bytes, std::min<std::uint64_t>(directory_size, 0xFFFFFFFF));
  Put32(bytes, std::min<std::uint64_t>(directory_offset, 0xFFFFFFFF));
  Put16(bytes, 0);  // comment
  return bytes;
}

std::string Zip64End(std::uint64_t members, std::uint64_t directory_size,
                     std::uint64_t directory_offset) {
  std::string bytes;
  Put32(bytes, 0x06064b50);
  // Leaves out the signature and this field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44.
  Put64(bytes, 44);  // the size of the rest of the record
  Put16(bytes, 45);
  Put16(bytes, 45);
  Put32(bytes, 0);
  Put32(bytes, 0);
  Put64(bytes, members);
  Put64(bytes, members);
  Put64(bytes, directory_size);
  Put64(bytes, directory_offset);
  return bytes;
}

std::string Zip64Locator(std::uint64_t end_offset) {
  std::string bytes;
  Put32(bytes, 0x07064b50);
  Put32(bytes, 0);
  Put64(bytes, end_offset);
  Put32(bytes, 1);
  return bytes;
}

std::string Zip64SizesExtra(std::uint64_t size, std::uint64_t compressed_size) {
  std::string bytes;
  Put16(bytes, 1);
  Put16(bytes, 16);
  // The uncompressed size comes first here, the reverse of the order in the headers.
  Put64(bytes, size);
  Put64(bytes, compressed_size);
  return bytes;
}

std::string RawArchive(const std::vector<RawMember>& members) {
  std::string bytes;
  std::string directory;
  for (const RawMember& member : members) {
    // Must run before the local header is appended, while bytes.size() is still this member's
    // offset. With a first name of one letter, the second member starts at 30 + 1 = 31.
    directory += CentralRecord(member, static_cast<std::uint32_t>(bytes.size()));
    bytes += LocalHeader(member);
  }
  const std::uint64_t directory_offset = bytes.size();
  return bytes + directory + EndRecord(members.size(), directory.size(), directory_offset);
}

std::size_t MemoryArchive::ReadAt(std::uint64_t offset, char* buffer, std::size_t size) {
  // Counted before the failure is thrown, so failed reads show in reads() but add nothing to
  // bytes_read().
  ++reads_;
  if (!failure_.empty()) throw std::runtime_error(failure_);
  // Measured against the real bytes, not the claimed size: of 100 bytes, a read of 50 at offset 80
  // gives 20. Returning here also keeps the subtraction below from wrapping around.
  if (offset >= bytes_.size()) return 0;
  const std::size_t count = std::min<std::size_t>(size, bytes_.size() - offset);
  std::memcpy(buffer, bytes_.data() + offset, count);
  bytes_read_ += count;
  return count;
}

}  // namespace dabrin
