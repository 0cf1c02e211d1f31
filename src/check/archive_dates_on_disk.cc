/*
 * Turns a found path into an open descriptor, checks that it is a regular file, and passes it as
 * an ArchiveSource to ReadNewestMemberDate, closing it on the way out.
 */
#include "check/archive_dates_on_disk.h"

#include <stdexcept>

#include "files/file_error.h"

namespace dabrin {
namespace {

std::string FileErrorText(int error) {
  return ErrorMessageText(FatalCodeForErrno(error));
}

// An archive open for reading, read through the file calls.
class ArchiveOnDisk : public ArchiveSource {
 public:
  ArchiveOnDisk(FileCalls& calls, int fd, std::uint64_t size)
      : calls_(calls), fd_(fd), size_(size) {}

  std::uint64_t Size() override { return size_; }
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    std::size_t count = 0;
    // Thrown, since a returned count of 0 would pass for the end of the file in
    // ArchiveWindow::Fill.
    if (const int error = calls_.ReadAt(fd_, offset, buffer, size, count))
      throw std::runtime_error(FileErrorText(error));
    return count;
  }

 private:
  FileCalls& calls_;
  int fd_;
  std::uint64_t size_;
};

struct ClosedAtEnd {
  FileCalls& calls;
  int fd;
  ~ClosedAtEnd() { calls.Close(fd); }
};

}  // namespace

ArchiveDateReading ArchiveDatesOnDisk::NewestMemberDate(const FoundFile& archive) {
  waits_.ThrowIfStopped();
  int fd = -1;
  if (const int error = calls_.OpenForReading(archive.path, fd))
    return {InvalidDay, {}, FileErrorText(error)};
  // Declared only after the open succeeded, so the descriptor is closed on return and on a caught
  // exception's unwinding, and Close never gets the initial -1.
  const ClosedAtEnd closed{calls_, fd};
  return ReadOpenArchive(fd);
}

ArchiveDateReading ArchiveDatesOnDisk::ReadOpenArchive(int fd) {
  FileStatus status;
  // Asked of the descriptor, not the path, so kind and size belong to the file being read.
  if (const int error = calls_.StatusOf(fd, status)) return {InvalidDay, {}, FileErrorText(error)};
  if (status.kind != FileKind::Regular) return {InvalidDay, {}, "not a regular file"};
  ArchiveOnDisk archive(calls_, fd, static_cast<std::uint64_t>(status.identity.size));
  return ReadNewestMemberDate(archive, ignored_members_);
}

}  // namespace dabrin
