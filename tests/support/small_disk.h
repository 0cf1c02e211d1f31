#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace dabrin {

// A tmpfs of its own of `bytes` bytes, where the test may mount one (root,
// or CAP_SYS_ADMIN); unmounted when it goes.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& path, std::size_t bytes) : path_(path) {
    std::filesystem::create_directory(path_);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }

  // Takes all the free room but `room` bytes.
  void LeaveRoom(std::size_t room) const {
    struct statvfs status;
    ASSERT_EQ(0, statvfs(path_.c_str(), &status));
    const std::size_t free = status.f_bavail * status.f_frsize;
    ASSERT_GE(free, room);
    const int fd = open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    if (free > room) {
      EXPECT_EQ(0, posix_fallocate(fd, 0, static_cast<off_t>(free - room)));
    }
    close(fd);
  }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace dabrin
