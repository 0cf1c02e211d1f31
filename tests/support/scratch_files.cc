/*
 * Gives tests throwaway directories and whole-file reads, writes and snapshots. A ScopedTempDir
 * makes its directory on construction; its destructor first restores owner permissions through the
 * tree, then deletes it. Failures to create, read or write throw with errno's text, while the
 * final removal ignores its error. Snapshot reads through ReadFileBytes, so an unreadable file
 * makes it throw.
 */
#include "support/scratch_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace dabrin {
namespace {

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

ScopedTempDir::ScopedTempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the directory would land in the file system's root.
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/dabrin-test-XXXXXX";
  // mkdtemp fills in the X's in place, so pattern is the real name only after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(SystemError(pattern));
  path_ = pattern;
}

namespace {

// A test may leave a directory without write or search permission; give them back so that
// everything inside can be removed. Links are not followed.
void MakeRemovable(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::permissions(directory, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    // is_directory follows links, so the second test keeps the walk inside the tree.
    if (entry.is_directory(error) && !entry.is_symlink(error)) MakeRemovable(entry.path());
  }
}

}  // namespace

ScopedTempDir::~ScopedTempDir() {
  MakeRemovable(path_);
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error(SystemError("cannot read " + path.string()));
  std::string bytes;
  char buffer[65536];
  std::size_t count = 0;
  // fread returns 0 at the end and on error alike; ferror, asked before fclose, tells them apart.
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.append(buffer, count);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw std::runtime_error(SystemError("cannot read " + path.string()));
  return bytes;
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error(SystemError("cannot write " + path.string()));
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closing flushes buffered bytes, so a full disk may show only here.
  bool closed = std::fclose(file) == 0;
  if (!written || !closed) throw std::runtime_error(SystemError("cannot write " + path.string()));
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // "a\n\nb\n" gives "a", "" and "b": the last line feed adds no fourth entry.
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::map<std::string, FileState> Snapshot(const std::filesystem::path& directory) {
  std::map<std::string, FileState> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    // This follows links, so a link to a regular file is recorded with its target's bytes and
    // time.
    if (!entry.is_regular_file()) continue;
    struct stat status = {};
    stat(entry.path().c_str(), &status);
    files[std::filesystem::relative(entry.path(), directory).string()] = {
        ReadFileBytes(entry.path()),
        status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec};
  }
  return files;
}

}  // namespace dabrin
