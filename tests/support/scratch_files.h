#pragma once

#include <sys/types.h>

#include <filesystem>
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

}  // namespace dabrin
