// Fills the machine's free memory with clean page cache, so that the next
// run's pages come from reclaim, as on a server whose memory is full.
//
// On a virtual machine with free page reporting, memory that is freed (the
// last run's files deleted, say) is handed back to the host after a moment;
// the first write into such a page then costs a fault in the host, about 2 s
// of system time per GB. A benchmark that deletes its files between
// contenders measures that instead of the contenders. Reading a sparse file
// gives the page cache zeroed pages, without any disk reads: the guest
// writes each page once here, before the run.
//
//   fill_memory FILLER OFFSET_FILE
// FILLER is made (sparse) larger than the machine's memory if it is smaller;
// the reading goes on from the offset kept in OFFSET_FILE, so that each fill
// reads pages the cache no longer holds. It stops once the kernel has to
// reclaim to give it pages: then free memory no longer falls as it reads.
// Prints "MiB_read MiB_free_after".

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr off_t kMiB = 1 << 20;
constexpr off_t kChunkBytes = 64 * kMiB;
constexpr std::size_t kBufferBytes = 1 << 20;

// A field of /proc/meminfo in bytes ("MemFree", "MemTotal"), or -1.
off_t MeminfoBytes(const std::string& field) {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  long long kib = 0;
  std::string unit;
  while (meminfo >> name >> kib) {
    std::getline(meminfo, unit);
    if (name == field + ":") return static_cast<off_t>(kib) * 1024;
  }
  return -1;
}

// The sum of the zones' high watermarks in bytes: the "high N" lines of
// /proc/zoneinfo, in pages.
off_t HighWatermarkBytes() {
  std::ifstream zoneinfo("/proc/zoneinfo");
  std::string word;
  off_t pages = 0;
  while (zoneinfo >> word) {
    long long count = 0;
    if (word == "high" && zoneinfo >> count) pages += static_cast<off_t>(count);
    zoneinfo.clear();
  }
  return pages * sysconf(_SC_PAGESIZE);
}

off_t ReadOffset(const char* path) {
  std::ifstream in(path);
  long long offset = 0;
  if (!(in >> offset) || offset < 0) return 0;
  return static_cast<off_t>(offset);
}

void WriteOffset(const char* path, off_t offset) {
  std::ofstream out(path, std::ios::trunc);
  out << static_cast<long long>(offset) << '\n';
}

// Reads one chunk from offset; false on a read error.
bool ReadChunk(int fd, off_t offset, std::vector<char>& buffer) {
  for (off_t done = 0; done < kChunkBytes;) {
    const ssize_t count = pread(fd, buffer.data(), buffer.size(), offset + done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += count;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fill_memory FILLER OFFSET_FILE\n");
    return 2;
  }
  const off_t total = MeminfoBytes("MemTotal");
  const int fd = open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || total <= 0) {
    std::fprintf(stderr, "fill_memory: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  // Larger than memory, in whole chunks, so that it never fits in the cache.
  const off_t size = (total / kChunkBytes + 32) * kChunkBytes;
  struct stat status {};
  if (fstat(fd, &status) != 0 || (status.st_size < size && ftruncate(fd, size) != 0)) {
    std::fprintf(stderr, "fill_memory: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::vector<char> buffer(kBufferBytes);
  off_t offset = ReadOffset(argv[2]) % size;
  off_t read_bytes = 0;
  off_t free_bytes = MeminfoBytes("MemFree");
  const off_t enough_free = 2 * HighWatermarkBytes();
  while (read_bytes < 2 * size && free_bytes > enough_free) {
    if (!ReadChunk(fd, offset, buffer)) {
      std::fprintf(stderr, "fill_memory: %s: %s\n", argv[1], std::strerror(errno));
      return 1;
    }
    read_bytes += kChunkBytes;
    offset = (offset + kChunkBytes) % size;
    free_bytes = MeminfoBytes("MemFree");
  }
  close(fd);
  WriteOffset(argv[2], offset);
  std::printf("%lld %lld\n", static_cast<long long>(read_bytes / kMiB),
              static_cast<long long>(free_bytes / kMiB));
  return 0;
}
