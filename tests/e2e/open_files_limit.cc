// Runs a program with a limit of open files: LIMIT for the soft and the hard
// limit alike, as `ulimit -n LIMIT` sets them, or SOFT:HARD; and, where FREE
// is given, with its table of descriptors full but for FREE, the rest taken
// by descriptors of /dev/null that it inherits.
//   open_files_limit LIMIT|SOFT:HARD FREE|- PROGRAM [ARG...]

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: open_files_limit LIMIT|SOFT:HARD FREE|- PROGRAM [ARG...]\n");
    return 2;
  }
  char* hard = nullptr;
  struct rlimit limit = {};
  limit.rlim_cur = std::strtoul(argv[1], &hard, 10);
  limit.rlim_max = *hard == ':' ? std::strtoul(hard + 1, nullptr, 10) : limit.rlim_cur;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    std::perror("setrlimit");
    return 2;
  }
  if (std::string(argv[2]) != "-") {
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
      taken.push_back(fd);
    if (errno != EMFILE) {
      std::perror("open /dev/null");
      return 2;
    }
    const std::size_t free = std::strtoul(argv[2], nullptr, 10);
    for (std::size_t i = 0; i < free && !taken.empty(); ++i) {
      close(taken.back());
      taken.pop_back();
    }
  }
  execv(argv[3], argv + 3);
  std::perror(argv[3]);
  return 2;
}
