// The yardstick for a board run: copies each file to FILE.copy one after the
// other, each made durable before the next is begun (open, read, write,
// fsync, close), as a careful program that keeps no backup would.
//   durable_copy FILE...

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count = write(fd, data, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

bool CopyDurably(const std::string& from, std::vector<char>& buffer) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = open((from + ".copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  for (;;) {
    if (!ok) break;
    const ssize_t count = read(in, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ok = count == 0;
      break;
    }
    ok = WriteAll(out, buffer.data(), static_cast<std::size_t>(count));
  }
  ok = ok && fsync(out) == 0;
  if (out >= 0 && close(out) != 0) ok = false;
  close(in);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char> buffer(kBufferBytes);
  for (int i = 1; i < argc; ++i) {
    if (!CopyDurably(argv[i], buffer)) {
      std::fprintf(stderr, "durable_copy: %s: %s\n", argv[i], std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
