/* Loaded into dabrin with LD_PRELOAD by the tests of the real binary. Five
 * knobs:
 * - DABRIN_SLOW_CALL_US: every read and write of a regular file, every fsync
 *   and every link, rename and unlink first sleeps this many microseconds, so
 *   that the listing pass and the replacement last long enough for a signal
 *   or a kill to land anywhere in them;
 * - DABRIN_INTERRUPTIBLE_CALLS=1: the stat calls and open are slowed too, and
 *   a signal that arrives during a slowed call interrupts it as on a network
 *   or FUSE file system: the call fails with EINTR unless the signal's
 *   handler was installed with SA_RESTART, when it goes on;
 * - DABRIN_FAIL_CALL=name:errno:n[:suffix]: the n-th call of that name fails
 *   with that errno instead of being made; reads and writes count those of
 *   regular files other than standard output and error (the plain screens);
 *   with a suffix, only the calls on a file whose name ends in it count. Up
 *   to four such failures, separated by commas, each counting on its own;
 * - DABRIN_PAUSE_CALL=when:name:suffix:n:gate: the n-th call of that name
 *   whose file ends in `suffix` stops `when` ("before" or "after") it is
 *   made: it creates gate/arrived, then waits until gate/go exists. So a test
 *   knows that the run stands exactly there while it does what it must, and
 *   lets it go on when it is done. A call's file is its path argument (either
 *   of two), or what the descriptor it is given is open on;
 * - DABRIN_REFUSE_EXCHANGE=1: renameat2 refuses to exchange two names
 *   (RENAME_EXCHANGE) with EINVAL, as a file system without it does.
 * Nothing else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long delay_us;
static int interruptible;
struct FailingCall {
  char name[16];
  int error;
  long number;
  char suffix[256];
  long calls;
};
enum { kMostFailingCalls = 4 };
static struct FailingCall failing_calls[kMostFailingCalls];
static int failing_call_count;
static int exchange_refused;

enum { kNoPause, kPauseBefore, kPauseAfter };
static int pause_when = kNoPause;
static char pause_call[16];
static char pause_suffix[256];
static long pause_call_number;
static char pause_gate[PATH_MAX];

static void ReadPausePoint(void) {
  const char* point = getenv("DABRIN_PAUSE_CALL");
  char when[8];
  if (point == NULL || sscanf(point, "%7[a-z]:%15[a-z0-9]:%255[^:]:%ld:%4095[^\n]", when,
                              pause_call, pause_suffix, &pause_call_number, pause_gate) != 5) {
    return;
  }
  if (strcmp(when, "before") == 0) pause_when = kPauseBefore;
  if (strcmp(when, "after") == 0) pause_when = kPauseAfter;
}

static void ReadFailingCalls(void) {
  const char* failures = getenv("DABRIN_FAIL_CALL");
  while (failures != NULL && *failures != '\0' && failing_call_count < kMostFailingCalls) {
    struct FailingCall* failure = &failing_calls[failing_call_count];
    const int fields = sscanf(failures, "%15[a-z0-9]:%d:%ld:%255[^,\n]", failure->name,
                              &failure->error, &failure->number, failure->suffix);
    if (fields < 3) return;
    if (fields < 4) failure->suffix[0] = '\0';
    ++failing_call_count;
    failures = strchr(failures, ',');
    if (failures != NULL) ++failures;
  }
}

/* The calls wrapped here, each found once: dabrin's signal handler writes
 * to a pipe, and a dlsym made inside that write could break the dlsym the
 * handler interrupted (glibc's dlerror state is freed twice). They are all
 * found before main; one found late, in a library's constructor, is found
 * then. */
/* clang-format off */
#define WRAPPED_CALLS(X) \
  X(read) X(write) X(fsync) X(fdatasync) X(flock) X(link) X(linkat) X(rename) \
  X(renameat) X(renameat2) X(unlink) X(unlinkat) X(open) X(stat) X(lstat) X(fstat) \
  X(fstatat)
/* clang-format on */
#define DECLARE_NEXT(name)                                                             \
  static __typeof__(&name) next_##name;                                                \
  static __typeof__(&name) Next_##name(void) {                                         \
    if (next_##name == NULL) next_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name); \
    return next_##name;                                                                \
  }
WRAPPED_CALLS(DECLARE_NEXT)
#define FIND_NEXT(name) Next_##name();
#define NEXT(name) (Next_##name())

__attribute__((constructor)) static void ReadSettings(void) {
  WRAPPED_CALLS(FIND_NEXT)
  const char* delay = getenv("DABRIN_SLOW_CALL_US");
  delay_us = delay ? atol(delay) : 0;
  const char* interrupt = getenv("DABRIN_INTERRUPTIBLE_CALLS");
  interruptible = interrupt != NULL && strcmp(interrupt, "1") == 0;
  ReadFailingCalls();
  const char* refuse = getenv("DABRIN_REFUSE_EXCHANGE");
  exchange_refused = refuse != NULL && strcmp(refuse, "1") == 0;
  ReadPausePoint();
}

/* Which signal cut a sleep short is not known here; the tests send only
 * these, and dabrin installs its handlers for them alike. (A sanitizer's
 * own handlers for SIGSEGV and the like do not count.) */
static int CaughtWithoutRestart(void) {
  static const int kSentSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH};
  for (size_t i = 0; i < sizeof kSentSignals / sizeof kSentSignals[0]; ++i) {
    struct sigaction action;
    if (sigaction(kSentSignals[i], NULL, &action) != 0) continue;
    const int caught = action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
    if (caught && !(action.sa_flags & SA_RESTART)) return 1;
  }
  return 0;
}

/* 0, or -1 with errno EINTR for a call that a signal interrupts. The signal
 * handler writes to a pipe, which is never slowed. */
static int Pause(void) {
  if (delay_us <= 0) return 0;
  struct timespec wait = {delay_us / 1000000, (delay_us % 1000000) * 1000};
  while (nanosleep(&wait, &wait) != 0) {
    if (interruptible && CaughtWithoutRestart()) {
      errno = EINTR;
      return -1;
    }
  }
  return 0;
}

static int EndsIn(const char* path, const char* suffix) {
  if (path == NULL) return 0;
  const size_t length = strlen(path);
  const size_t suffix_length = strlen(suffix);
  return length >= suffix_length && strcmp(path + length - suffix_length, suffix) == 0;
}

static int EndsInPauseSuffix(const char* path) {
  return EndsIn(path, pause_suffix);
}

/* The file a descriptor is open on, into `path`; an empty name when it
 * cannot be told. */
static void PathOf(int fd, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, size - 1);
  path[length < 0 ? 0 : length] = '\0';
}

/* True when this call is one to fail; errno is then set. Each failure counts
 * the calls of its name, on the files that end in its suffix where it has
 * one. Threads count alike. */
static int Fails(const char* name, const char* path, const char* other_path) {
  for (int i = 0; i < failing_call_count; ++i) {
    struct FailingCall* failure = &failing_calls[i];
    if (strcmp(name, failure->name) != 0) continue;
    if (failure->suffix[0] != '\0' && !EndsIn(path, failure->suffix) &&
        !EndsIn(other_path, failure->suffix)) {
      continue;
    }
    if (__atomic_add_fetch(&failure->calls, 1, __ATOMIC_SEQ_CST) == failure->number) {
      errno = failure->error;
      return 1;
    }
  }
  return 0;
}

static int FailsOnDescriptor(const char* name, int fd) {
  char path[PATH_MAX] = "";
  for (int i = 0; i < failing_call_count; ++i) {
    if (strcmp(name, failing_calls[i].name) == 0 && failing_calls[i].suffix[0] != '\0') {
      PathOf(fd, path, sizeof path);
      break;
    }
  }
  return Fails(name, path, NULL);
}

/* The pause point's position for this call: kNoPause unless it is the n-th
 * of its name on a file that ends in the suffix. Threads count alike. */
static int PauseOf(const char* name, const char* path, const char* other_path) {
  static long matching_calls;
  if (pause_when == kNoPause || strcmp(name, pause_call) != 0) return kNoPause;
  if (!EndsInPauseSuffix(path) && !EndsInPauseSuffix(other_path)) return kNoPause;
  return __atomic_add_fetch(&matching_calls, 1, __ATOMIC_SEQ_CST) == pause_call_number ? pause_when
                                                                                       : kNoPause;
}

static int PauseOfDescriptor(const char* name, int fd) {
  if (pause_when == kNoPause || strcmp(name, pause_call) != 0) return kNoPause;
  char path[PATH_MAX];
  PathOf(fd, path, sizeof path);
  return PauseOf(name, path, NULL);
}

/* Says that the run has come to the pause point, then waits to be let go.
 * errno is kept for the call's caller. */
static void WaitAtGate(void) {
  const int saved_errno = errno;
  char path[PATH_MAX + 16];
  snprintf(path, sizeof path, "%s/arrived", pause_gate);
  const int fd = NEXT(open)(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) close(fd);
  snprintf(path, sizeof path, "%s/go", pause_gate);
  const struct timespec step = {0, 1000000};
  while (access(path, F_OK) != 0)
    nanosleep(&step, NULL);
  errno = saved_errno;
}

static void PauseIf(int pause, int when) {
  if (pause == when) WaitAtGate();
}

static int IsRegularFile(int fd) {
  struct stat status;
  return fd > STDERR_FILENO && NEXT(fstat)(fd, &status) == 0 && S_ISREG(status.st_mode);
}

ssize_t read(int fd, void* buffer, size_t count) {
  if (!IsRegularFile(fd)) return NEXT(read)(fd, buffer, count);
  const int pause = PauseOfDescriptor("read", fd);
  PauseIf(pause, kPauseBefore);
  if (Pause() != 0) return -1;
  if (FailsOnDescriptor("read", fd)) return -1;
  const ssize_t result = NEXT(read)(fd, buffer, count);
  PauseIf(pause, kPauseAfter);
  return result;
}

ssize_t write(int fd, const void* buffer, size_t count) {
  if (!IsRegularFile(fd)) return NEXT(write)(fd, buffer, count);
  const int pause = PauseOfDescriptor("write", fd);
  PauseIf(pause, kPauseBefore);
  if (Pause() != 0) return -1;
  if (FailsOnDescriptor("write", fd)) return -1;
  const ssize_t result = NEXT(write)(fd, buffer, count);
  PauseIf(pause, kPauseAfter);
  return result;
}

int fsync(int fd) {
  const int pause = PauseOfDescriptor("fsync", fd);
  PauseIf(pause, kPauseBefore);
  if (Pause() != 0) return -1;
  if (FailsOnDescriptor("fsync", fd)) return -1;
  const int result = NEXT(fsync)(fd);
  PauseIf(pause, kPauseAfter);
  return result;
}

/* Called by the thread that syncs a large work file along the way. */
int fdatasync(int fd) {
  const int pause = PauseOfDescriptor("fdatasync", fd);
  PauseIf(pause, kPauseBefore);
  if (FailsOnDescriptor("fdatasync", fd)) return -1;
  const int result = NEXT(fdatasync)(fd);
  PauseIf(pause, kPauseAfter);
  return result;
}

/* The work file's claim and the tests of the listing's locks. */
int flock(int fd, int operation) {
  const int pause = PauseOfDescriptor("flock", fd);
  PauseIf(pause, kPauseBefore);
  if (FailsOnDescriptor("flock", fd)) return -1;
  const int result = NEXT(flock)(fd, operation);
  PauseIf(pause, kPauseAfter);
  return result;
}

int link(const char* old_name, const char* new_name) {
  const int pause = PauseOf("link", old_name, new_name);
  PauseIf(pause, kPauseBefore);
  if (Pause() != 0) return -1;
  if (Fails("link", old_name, new_name)) return -1;
  const int result = NEXT(link)(old_name, new_name);
  PauseIf(pause, kPauseAfter);
  return result;
}

int linkat(int old_dir, const char* old_name, int new_dir, const char* new_name, int flags) {
  const int pause = PauseOf("linkat", old_name, new_name);
  PauseIf(pause, kPauseBefore);
  if (Pause() != 0) return -1;
  if (Fails("linkat", old_name, new_name)) return -1;
  const int result = NEXT(linkat)(old_dir, old_name, new_dir, new_name, flags);
  PauseIf(pause, kPauseAfter);
  return result;
}

int rename(const char* old_name, const char* new_name) {
  const int pause = PauseOf("rename", old_name, new_name);
  PauseIf(pause, kPauseBefore);
  if (Pause() != 0) return -1;
  if (Fails("rename", old_name, new_name)) return -1;
  const int result = NEXT(rename)(old_name, new_name);
  PauseIf(pause, kPauseAfter);
  return result;
}

int renameat(int old_dir, const char* old_name, int new_dir, const char* new_name) {
  const int pause = PauseOf("renameat", old_name, new_name);
  PauseIf(pause, kPauseBefore);
  if (Pause() != 0) return -1;
  if (Fails("renameat", old_name, new_name)) return -1;
  const int result = NEXT(renameat)(old_dir, old_name, new_dir, new_name);
  PauseIf(pause, kPauseAfter);
  return result;
}

int renameat2(int old_dir, const char* old_name, int new_dir, const char* new_name,
              unsigned int flags) {
  const int pause = PauseOf("renameat2", old_name, new_name);
  PauseIf(pause, kPauseBefore);
  if (Pause() != 0) return -1;
  if (Fails("renameat2", old_name, new_name)) return -1;
  if (exchange_refused && (flags & RENAME_EXCHANGE) != 0) {
    errno = EINVAL;
    return -1;
  }
  const int result = NEXT(renameat2)(old_dir, old_name, new_dir, new_name, flags);
  PauseIf(pause, kPauseAfter);
  return result;
}

int unlink(const char* name) {
  const int pause = PauseOf("unlink", name, NULL);
  PauseIf(pause, kPauseBefore);
  if (Pause() != 0) return -1;
  if (Fails("unlink", name, NULL)) return -1;
  const int result = NEXT(unlink)(name);
  PauseIf(pause, kPauseAfter);
  return result;
}

int unlinkat(int directory, const char* name, int flags) {
  const int pause = PauseOf("unlinkat", name, NULL);
  PauseIf(pause, kPauseBefore);
  if (Pause() != 0) return -1;
  if (Fails("unlinkat", name, NULL)) return -1;
  const int result = NEXT(unlinkat)(directory, name, flags);
  PauseIf(pause, kPauseAfter);
  return result;
}

int open(const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  const int pause = PauseOf("open", name, NULL);
  PauseIf(pause, kPauseBefore);
  if (interruptible && Pause() != 0) return -1;
  const int result = NEXT(open)(name, flags, mode);
  PauseIf(pause, kPauseAfter);
  return result;
}

int stat(const char* name, struct stat* status) {
  if (interruptible && Pause() != 0) return -1;
  return NEXT(stat)(name, status);
}

int lstat(const char* name, struct stat* status) {
  if (interruptible && Pause() != 0) return -1;
  return NEXT(lstat)(name, status);
}

int fstat(int fd, struct stat* status) {
  if (interruptible && Pause() != 0) return -1;
  return NEXT(fstat)(fd, status);
}

int fstatat(int directory, const char* name, struct stat* status, int flags) {
  if (interruptible && Pause() != 0) return -1;
  return NEXT(fstatat)(directory, name, status, flags);
}
