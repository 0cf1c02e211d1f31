// The ways the listing could be read and the work file built, timed in
// process on a file in the page cache: read() into an aligned buffer of
// several sizes against mmap windows with MADV_SEQUENTIAL, each followed by
// a look at every byte (the pass's scan); and the work file written from
// memory against copy_file_range of the listing's spans.
//
//   read_ways LISTING SCRATCH_FILE [ROUNDS]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Where the counts go, so that the scans are not left out as unused.
volatile std::uint64_t g_counted = 0;

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Looks at every byte, as the pass's scan does: the CRs counted.
std::uint64_t CountCarriageReturns(const char* bytes, std::size_t size) {
  std::uint64_t count = 0;
  const char* end = bytes + size;
  for (const char* at = bytes; (at = static_cast<const char*>(std::memchr(at, '\r', end - at)));) {
    ++count;
    ++at;
  }
  return count;
}

std::uint64_t ByRead(int fd, std::size_t buffer_size) {
  char* buffer = static_cast<char*>(std::aligned_alloc(4096, buffer_size));
  std::uint64_t count = 0;
  off_t offset = 0;
  for (;;) {
    const ssize_t got = pread(fd, buffer, buffer_size, offset);
    if (got < 0) Fail("pread");
    if (got == 0) break;
    count += CountCarriageReturns(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  std::free(buffer);
  return count;
}

std::uint64_t ByMap(int fd, std::size_t window, off_t file_size) {
  std::uint64_t count = 0;
  for (off_t offset = 0; offset < file_size; offset += static_cast<off_t>(window)) {
    const auto size = static_cast<std::size_t>(std::min<off_t>(window, file_size - offset));
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, offset);
    if (map == MAP_FAILED) Fail("mmap");
    madvise(map, size, MADV_SEQUENTIAL);
    count += CountCarriageReturns(static_cast<const char*>(map), size);
    munmap(map, size);
  }
  return count;
}

// The work file built from spans of `span` bytes: written from memory
// (the pass's buffer), or copied in the kernel from the listing.
void ByWrites(int in, int out, std::size_t span, off_t file_size) {
  std::vector<char> buffer(span);
  for (off_t offset = 0; offset < file_size;) {
    const ssize_t got = pread(in, buffer.data(), span, offset);
    if (got <= 0) Fail("pread");
    if (write(out, buffer.data(), static_cast<std::size_t>(got)) != got) Fail("write");
    offset += got;
  }
}

void ByCopyFileRange(int in, int out, std::size_t span, off_t file_size) {
  for (loff_t offset = 0; offset < file_size;) {
    loff_t from = offset;
    const ssize_t got = copy_file_range(in, &from, out, nullptr, span, 0);
    if (got <= 0) Fail("copy_file_range");
    offset += got;
  }
}

void Report(const char* what, const std::function<void()>& run, int rounds, off_t size) {
  std::vector<double> seconds;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    run();
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::printf("%-44s %8.1f ms min %8.1f ms median %8.1f ms max %7.0f MB/s\n", what,
              seconds.front() * 1e3, median * 1e3, seconds.back() * 1e3,
              static_cast<double>(size) / median / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: read_ways LISTING SCRATCH_FILE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) Fail(argv[1]);
  struct stat status {};
  fstat(fd, &status);
  const off_t size = status.st_size;
  g_counted = ByRead(fd, 1 << 20);  // into the page cache
  for (const std::size_t buffer : {256u << 10, 1u << 20, 4u << 20}) {
    const std::string what = "read() into " + std::to_string(buffer >> 10) + " KiB, then scanned";
    Report(
        what.c_str(), [&] { g_counted = g_counted + ByRead(fd, buffer); }, rounds, size);
  }
  for (const std::size_t window : {1u << 20, 4u << 20, 16u << 20}) {
    const std::string what =
        "mmap windows of " + std::to_string(window >> 20) + " MiB, MADV_SEQUENTIAL, scanned";
    Report(
        what.c_str(), [&] { g_counted = g_counted + ByMap(fd, window, size); }, rounds, size);
  }
  for (const std::size_t span : {1u << 10, 16u << 10, 1u << 20}) {
    for (const bool copy : {false, true}) {
      const std::string what = std::string(copy ? "copy_file_range" : "pread+write") +
                               " in spans of " + std::to_string(span >> 10) + " KiB";
      Report(
          what.c_str(),
          [&] {
            const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0) Fail(argv[2]);
            copy ? ByCopyFileRange(fd, out, span, size) : ByWrites(fd, out, span, size);
            if (fdatasync(out) != 0) Fail("fdatasync");
            close(out);
          },
          rounds, size);
    }
  }
  unlink(argv[2]);
  return 0;
}
