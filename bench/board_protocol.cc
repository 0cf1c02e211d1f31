// The yardsticks of a board run beside Dabrin's own: the least that making
// the same listings' bytes durable costs, and the bare protocol of a safe
// replacement, both in groups of 32 listings as a board run groups them.
//
//   board_protocol write-fdatasync FILE...
//     each group's files read and written to FILE.copy, then each copy
//     fdatasynced: the write+fdatasync limit (no names made durable);
//   board_protocol protocol FILE...
//     each group's files read and written to a new FILE.### (O_EXCL), each
//     work file fsynced, then for each file: link FILE FILE.BAK.###, rename
//     FILE.### FILE, rename FILE.BAK.### FILE.BAK; the directory fsynced
//     once per group: the bare protocol, without locks or checks;
//   board_protocol protocol-syncfs FILE...
//     the same with one syncfs of the file system for the group's work files
//     in place of their fsyncs;
//   board_protocol hinted-protocol FILE..., hinted-protocol-syncfs FILE...
//     the two above with each work file's writeback started as soon as it is
//     written (sync_file_range), as Dabrin starts it.
// Every file is in the current directory.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kGroupListings = 32;

enum class Mode { WriteFdatasync, Protocol, ProtocolSyncfs };

bool g_hinted = false;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "board_protocol: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

std::string ReadWhole(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("opening " + name);
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) Fail("reading " + name);
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  close(fd);
  return bytes;
}

void WriteAll(int fd, const std::string& bytes, const std::string& name) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) Fail("writing " + name);
    done += static_cast<std::size_t>(count);
  }
}

// Writes the file's bytes to a new file beside it; returns its descriptor.
int WriteBeside(const std::string& name, const std::string& ending, int flags) {
  const std::string bytes = ReadWhole(name);
  const std::string to = name + ending;
  const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
  if (fd < 0) Fail("creating " + to);
  WriteAll(fd, bytes, to);
  if (g_hinted) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return fd;
}

void Replace(const std::string& name) {
  const std::string work = name + ".###", new_backup = name + ".BAK.###";
  if (link(name.c_str(), new_backup.c_str()) != 0) Fail("linking " + name);
  if (rename(work.c_str(), name.c_str()) != 0) Fail("renaming " + work);
  if (rename(new_backup.c_str(), (name + ".BAK").c_str()) != 0) Fail("renaming " + new_backup);
}

void SyncDirectory() {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) Fail("syncing the directory");
  close(fd);
}

void RunGroup(Mode mode, const std::vector<std::string>& group) {
  std::vector<int> written;
  for (const std::string& name : group) {
    written.push_back(mode == Mode::WriteFdatasync ? WriteBeside(name, ".copy", O_TRUNC)
                                                   : WriteBeside(name, ".###", O_EXCL));
  }
  if (mode == Mode::ProtocolSyncfs) {
    if (syncfs(written.front()) != 0) Fail("syncfs");
  } else {
    for (std::size_t i = 0; i < group.size(); ++i) {
      const int result = mode == Mode::WriteFdatasync ? fdatasync(written[i]) : fsync(written[i]);
      if (result != 0) Fail("syncing " + group[i]);
    }
  }
  if (mode != Mode::WriteFdatasync) {
    for (const std::string& name : group)
      Replace(name);
  }
  for (int fd : written)
    close(fd);
  if (mode != Mode::WriteFdatasync) SyncDirectory();
}

bool ParseMode(std::string_view text, Mode& mode) {
  constexpr std::string_view kHinted = "hinted-";
  g_hinted = text.substr(0, kHinted.size()) == kHinted;
  if (g_hinted) text.remove_prefix(kHinted.size());
  if (text == "write-fdatasync") {
    mode = Mode::WriteFdatasync;
  } else if (text == "protocol") {
    mode = Mode::Protocol;
  } else if (text == "protocol-syncfs") {
    mode = Mode::ProtocolSyncfs;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Mode mode;
  if (argc < 3 || !ParseMode(argv[1], mode)) {
    std::fprintf(stderr,
                 "usage: board_protocol write-fdatasync|protocol|protocol-syncfs FILE...\n");
    return 2;
  }
  std::vector<std::string> group;
  for (int i = 2; i < argc; ++i) {
    group.emplace_back(argv[i]);
    if (group.size() == kGroupListings || i + 1 == argc) {
      RunGroup(mode, group);
      group.clear();
    }
  }
  return 0;
}
