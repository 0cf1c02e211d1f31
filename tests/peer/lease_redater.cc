// A scratch re-dater that replaces a listing the way the leases allow, to be
// run by peer_round.sh against DOSBox: it cuts each line's trailing revision
// note (as the sed -i yardstick does) and replaces the listing every run.
//   1. A read lease on the listing, taken before the pass: refused while
//      another program has it open for writing (held: tried again).
//   2. The pass, from the leased descriptor into the work file.
//   3. A write lease on the work file; if the read lease was broken during
//      the pass, both are given up and the attempt passes again.
//   4. The swap: the listing linked as the backup's temporary name, the work
//      file renamed over the listing, the temporary name to the backup.
//   5. The read lease given up (a writer's open of the previous listing that
//      waits on it goes on), the writer's close awaited (the read lease taken
//      again), and the bytes after the previous listing's size at the swap
//      appended to the new listing while the write lease still makes every
//      opener of it wait; then both leases go.
// Held (or given way to) for about a second, the listing is not replaced.
// Usage: lease_redater LISTING   Status 0 replaced, 1 held or failed.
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

void Pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool Lease(int fd, int type) {
  return fcntl(fd, F_SETSIG, SIGRTMIN) == 0 && fcntl(fd, F_SETLEASE, type) == 0;
}

bool Broken(int fd, int type) {
  return fcntl(fd, F_GETLEASE) != type;
}

off_t SizeOf(int fd) {
  struct stat status {};
  fstat(fd, &status);
  return status.st_size;
}

bool ReadAll(int fd, off_t from, std::string& bytes) {
  char buffer[65536];
  for (off_t at = from;;) {
    ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buffer, static_cast<size_t>(got));
    at += got;
  }
}

bool WriteAll(int fd, const std::string& bytes, off_t at) {
  return pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size()) &&
         fdatasync(fd) == 0;
}

// Each line ending in " (last revised: MM/DD/YY)" loses the note.
std::string CutNotes(const std::string& listing) {
  std::string out;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    end = end == std::string::npos ? listing.size() : end + 1;
    std::string line = listing.substr(start, end - start);
    size_t note = line.rfind(" (last revised: ");
    if (note != std::string::npos && line.size() - note == 27 && line.ends_with(")\r\n"))
      line.erase(note, 25);
    out += line;
    start = end;
  }
  return out;
}

// The writer that opened the previous listing before the swap has written
// and closed once the read lease can be taken again.
bool AwaitWriterDone(int old_fd) {
  fcntl(old_fd, F_SETLEASE, F_UNLCK);
  for (int i = 0; i < 10000; ++i) {
    if (Lease(old_fd, F_RDLCK)) return true;
    Pause(1);
  }
  return false;
}

bool CatchLateBytes(int old_fd, off_t size_at_swap, int new_fd) {
  if (!AwaitWriterDone(old_fd)) return false;
  std::string late;
  if (!ReadAll(old_fd, size_at_swap, late)) return false;
  return late.empty() || WriteAll(new_fd, late, SizeOf(new_fd));
}

enum class Attempt { replaced, held, again, failed };

Attempt Swap(const std::string& listing, int old_fd, off_t size, int work_fd) {
  std::string work = listing + ".###", backup = listing + ".BAK";
  std::string backup_tmp = backup + ".###";
  unlink(backup_tmp.c_str());
  if (link(listing.c_str(), backup_tmp.c_str()) != 0 ||
      rename(work.c_str(), listing.c_str()) != 0 || rename(backup_tmp.c_str(), backup.c_str()) != 0)
    return Attempt::failed;
  // Looked at whether the lease was broken or not: a writer's open let go
  // between the look and the release would write into the backup unseen.
  if (!CatchLateBytes(old_fd, size, work_fd)) {
    std::fprintf(stderr, "%s: a late writer kept the backup open\n", listing.c_str());
    return Attempt::failed;
  }
  return Attempt::replaced;
}

Attempt Try(const std::string& listing, int old_fd) {
  if (!Lease(old_fd, F_RDLCK)) return errno == EAGAIN ? Attempt::held : Attempt::failed;
  std::string bytes;
  if (!ReadAll(old_fd, 0, bytes)) return Attempt::failed;
  std::string work = listing + ".###";
  int work_fd = open(work.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (work_fd < 0) return Attempt::failed;
  Attempt result = Attempt::again;
  if (!WriteAll(work_fd, CutNotes(bytes), 0))
    result = Attempt::failed;
  else if (Lease(work_fd, F_WRLCK) && !Broken(old_fd, F_RDLCK))
    result = Swap(listing, old_fd, static_cast<off_t>(bytes.size()), work_fd);
  fcntl(work_fd, F_SETLEASE, F_UNLCK);
  close(work_fd);
  fcntl(old_fd, F_SETLEASE, F_UNLCK);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lease_redater LISTING\n");
    return 1;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGRTMIN);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  std::string listing = argv[1];
  int gave_way = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int old_fd = open(listing.c_str(), O_RDONLY | O_CLOEXEC);
    if (old_fd < 0) {
      std::printf("%s: failed: %s\n", listing.c_str(), std::strerror(errno));
      return 1;
    }
    Attempt result = Try(listing, old_fd);
    close(old_fd);
    if (result == Attempt::replaced) {
      std::printf("%s: replaced after %d attempts given way\n", listing.c_str(), gave_way);
      return 0;
    }
    if (result == Attempt::failed) {
      std::printf("%s: failed: %s\n", listing.c_str(), std::strerror(errno));
      return 1;
    }
    gave_way += result == Attempt::again;
    Pause(result == Attempt::held ? 10 : 1);
  }
  std::printf("%s: open for writing by another program; not replaced\n", listing.c_str());
  return 1;
}
