#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dabrin {

// The unprivileged user and group that runs where a test needs one.
inline constexpr uid_t kNobody = 65534;

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds when it goes.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  // The directory's absolute path.
  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory.
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The whole file as bytes; throws std::runtime_error naming the file and the cause.
std::string ReadFileBytes(const std::filesystem::path& path);
// Replaces the file with exactly `bytes`; throws std::runtime_error naming the file and the cause.
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);

// The lines of `text`, without their line feeds.
std::vector<std::string> LinesOf(const std::string& text);

// A regular file's bytes and modification time.
struct FileState {
  std::string bytes;
  std::int64_t modified_ns = 0;
  friend bool operator==(const FileState&, const FileState&) = default;
};

// Every regular file under `directory`, by its path relative to it: what a
// run that must change nothing is checked against.
std::map<std::string, FileState> Snapshot(const std::filesystem::path& directory);

}  // namespace dabrin
