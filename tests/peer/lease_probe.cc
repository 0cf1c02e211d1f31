// Tries the kernel's file leases against a writer of another process (DOSBox
// in lease_trials.sh): how long the writer's open waits, whether the holder
// hears of it, and whether the writer then sees the listing's true end.
//   lease_probe read LISTING HOLD_MS [WORK BACKUP]
//     a read lease on LISTING. When it is broken it is held HOLD_MS more
//     (with WORK and BACKUP the listing is swapped in that time: LISTING to
//     BACKUP, WORK to LISTING, the writer's open still waiting), then given
//     up, and the time until the leased file grows is printed.
//   lease_probe write LISTING HOLD_MS LINE
//     a write lease on LISTING; when it is broken, HOLD_MS later LINE is
//     appended with CR LF, synced, and the lease given up.
// Times are milliseconds since the lease was taken. Status 0 when the lease
// was taken and broken, 1 when it was refused or never broken, 2 on misuse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point started = Clock::now();

long Elapsed() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
}

const char* LeaseName(int type) {
  if (type == F_RDLCK) return "read";
  if (type == F_WRLCK) return "write";
  return "none";
}

// The lease's break arrives as SIGRTMIN, taken here with sigtimedwait.
bool TakeLease(int fd, int type) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGRTMIN);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  if (fcntl(fd, F_SETSIG, SIGRTMIN) != 0 || fcntl(fd, F_SETLEASE, type) != 0) {
    std::printf("%ld %s lease refused: %s\n", Elapsed(), LeaseName(type), std::strerror(errno));
    return false;
  }
  std::printf("%ld %s lease taken\n", Elapsed(), LeaseName(type));
  std::fflush(stdout);
  return true;
}

bool AwaitBreak(int fd) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGRTMIN);
  timespec limit{20, 0};
  siginfo_t info{};
  if (sigtimedwait(&signals, &info, &limit) != SIGRTMIN) {
    std::printf("%ld no break within 20 s\n", Elapsed());
    return false;
  }
  std::printf("%ld break signalled (si_fd %s), F_GETLEASE now says %s\n", Elapsed(),
              info.si_fd == fd ? "is the lease's" : "is another", LeaseName(fcntl(fd, F_GETLEASE)));
  return true;
}

off_t SizeOf(int fd) {
  struct stat status {};
  fstat(fd, &status);
  return status.st_size;
}

void GiveUp(int fd) {
  fcntl(fd, F_SETLEASE, F_UNLCK);
  std::printf("%ld lease given up, size %lld\n", Elapsed(), static_cast<long long>(SizeOf(fd)));
  std::fflush(stdout);
}

void Swap(const char* listing, const char* work, const char* backup) {
  bool done = rename(listing, backup) == 0 && rename(work, listing) == 0;
  std::printf("%ld swap under the lease: %s\n", Elapsed(), done ? "done" : std::strerror(errno));
}

int ReadLease(const char* listing, long hold_ms, const char* work, const char* backup) {
  int fd = open(listing, O_RDONLY);
  if (fd < 0 || !TakeLease(fd, F_RDLCK)) return 1;
  if (!AwaitBreak(fd)) return 1;
  if (work != nullptr) Swap(listing, work, backup);
  std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
  off_t before = SizeOf(fd);
  GiveUp(fd);
  for (int i = 0; i < 5000 && SizeOf(fd) == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::printf("%ld leased file now %lld bytes\n", Elapsed(), static_cast<long long>(SizeOf(fd)));
  return 0;
}

int WriteLease(const char* listing, long hold_ms, const std::string& line) {
  int fd = open(listing, O_RDWR);
  if (fd < 0 || !TakeLease(fd, F_WRLCK)) return 1;
  if (!AwaitBreak(fd)) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
  std::string bytes = line + "\r\n";
  off_t end = SizeOf(fd);
  bool written = pwrite(fd, bytes.data(), bytes.size(), end) == static_cast<ssize_t>(bytes.size());
  std::printf("%ld appended %zu bytes at %lld: %s\n", Elapsed(), bytes.size(),
              static_cast<long long>(end), written && fdatasync(fd) == 0 ? "synced" : "failed");
  GiveUp(fd);
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "read" && (argc == 4 || argc == 6))
    return ReadLease(argv[2], std::atol(argv[3]), argc == 6 ? argv[4] : nullptr,
                     argc == 6 ? argv[5] : nullptr);
  if (mode == "write" && argc == 5) return WriteLease(argv[2], std::atol(argv[3]), argv[4]);
  std::fprintf(stderr,
               "usage: lease_probe read LISTING HOLD_MS [WORK BACKUP]\n"
               "       lease_probe write LISTING HOLD_MS LINE\n");
  return 2;
}
