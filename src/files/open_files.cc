/*
 * Measures and raises the room in the process's table of open files: the free count is the soft
 * limit less the entries of /proc/self/fd, true only at the moment it is taken.
 */
#include "files/open_files.h"

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <system_error>

namespace dabrin {
namespace {

// The iterator's own descriptor is among the entries, so the count includes one that is closed
// again on return.
std::uint64_t DescriptorsOpen() {
  std::error_code error;
  std::uint64_t open = 0;
  for (std::filesystem::directory_iterator fd("/proc/self/fd", error);
       !error && fd != std::filesystem::directory_iterator(); fd.increment(error))
    ++open;
  return open;
}

}  // namespace

void RaiseOpenFilesLimit() {
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint64_t DescriptorsFree() {
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t open = DescriptorsOpen();
  // A limit of 1024 with 30 open leaves 994; more open than the limit gives 0 instead of wrapping
  // round.
  return limit.rlim_cur > open ? limit.rlim_cur - open : 0;
}

SpareDescriptor::SpareDescriptor() : fd_(eventfd(0, EFD_CLOEXEC)) {}

void SpareDescriptor::Free() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace dabrin
