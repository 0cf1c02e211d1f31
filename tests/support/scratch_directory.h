#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/scratch_files.h"

namespace dabrin {

inline constexpr int kCouldNotDropPrivileges = 255;

// Runs `check` as an unprivileged user and returns its result (0-254): in
// this process when the tests do not run as root, else in a child process
// that has become "nobody". kCouldNotDropPrivileges when that failed.
inline int RunWithoutPrivileges(const std::function<int()>& check) {
  if (geteuid() != 0) return check();
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(kCouldNotDropPrivileges);
    _exit(check());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fixture with a fresh scratch directory for each test, removed with
// everything in it afterwards. Tests that use the current directory work
// from inside it.
class ScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace();
    root_ = scratch_->path().string();
    previous_directory_ = std::filesystem::current_path();
  }

  void TearDown() override {
    std::filesystem::current_path(previous_directory_);
    scratch_.reset();
  }

 public:
  void EnterDirectory() { std::filesystem::current_path(root_); }

  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  void WriteFile(const std::string& name, const std::string& content) const {
    WriteFileBytes(Path(name), content);
  }

  // The file's bytes; empty when there is no such file.
  std::string ReadFile(const std::string& name) const {
    std::error_code error;
    return std::filesystem::exists(Path(name), error) ? ReadFileBytes(Path(name)) : "";
  }

  bool Exists(const std::string& name) const {
    struct stat status;
    return lstat(Path(name).c_str(), &status) == 0;
  }

  void MakeDirectory(const std::string& name) const {
    ASSERT_EQ(mkdir(Path(name).c_str(), 0755), 0);
  }

  void MakeLink(const std::string& target, const std::string& name) const {
    ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0);
  }

  std::optional<ScopedTempDir> scratch_;
  std::string root_;
  std::filesystem::path previous_directory_;
};

}  // namespace dabrin
