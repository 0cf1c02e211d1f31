/* Loaded into dabrin with LD_PRELOAD by the fault tests. Three knobs:
 * - DABRIN_SLOW_CALL_US: every read and write of a regular file, every fsync
 *   and every link, rename and unlink first sleeps this many microseconds, so
 *   that the listing pass and the replacement last long enough for a signal
 *   or a kill to land anywhere in them;
 * - DABRIN_INTERRUPTIBLE_CALLS=1: the stat calls and open are slowed too, and
 *   a signal that arrives during a slowed call interrupts it as on a network
 *   or FUSE file system: the call fails with EINTR unless the signal's
 *   handler was installed with SA_RESTART, when it goes on;
 * - DABRIN_FAIL_CALL=name:errno:n: the n-th call of that name fails with that
 *   errno instead of being made; reads and writes count those of regular
 *   files other than standard output and error (the plain screens).
 * Nothing else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long delay_us;
static int interruptible;
static char failing_call[16];
static int failing_errno;
static long failing_call_number;

__attribute__((constructor)) static void ReadSettings(void) {
  const char* delay = getenv("DABRIN_SLOW_CALL_US");
  delay_us = delay ? atol(delay) : 0;
  const char* interrupt = getenv("DABRIN_INTERRUPTIBLE_CALLS");
  interruptible = interrupt != NULL && strcmp(interrupt, "1") == 0;
  const char* failure = getenv("DABRIN_FAIL_CALL");
  if (failure == NULL || sscanf(failure, "%15[a-z0-9]:%d:%ld", failing_call, &failing_errno,
                                &failing_call_number) != 3) {
    failing_call[0] = '\0';
  }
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

/* True when this call is the one to fail; errno is then set. Each call name
 * counts its own calls. */
static int Fails(const char* name, long* calls) {
  if (strcmp(name, failing_call) != 0 || ++*calls != failing_call_number) return 0;
  errno = failing_errno;
  return 1;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static int IsRegularFile(int fd) {
  struct stat status;
  return fd > STDERR_FILENO && NEXT(fstat)(fd, &status) == 0 && S_ISREG(status.st_mode);
}

ssize_t read(int fd, void* buffer, size_t count) {
  static long calls;
  if (!IsRegularFile(fd)) return NEXT(read)(fd, buffer, count);
  if (Pause() != 0) return -1;
  if (Fails("read", &calls)) return -1;
  return NEXT(read)(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static long calls;
  if (!IsRegularFile(fd)) return NEXT(write)(fd, buffer, count);
  if (Pause() != 0) return -1;
  if (Fails("write", &calls)) return -1;
  return NEXT(write)(fd, buffer, count);
}

int fsync(int fd) {
  static long calls;
  if (Pause() != 0) return -1;
  if (Fails("fsync", &calls)) return -1;
  return NEXT(fsync)(fd);
}

/* Called by the thread that syncs a large work file along the way. */
int fdatasync(int fd) {
  static long calls;
  if (Fails("fdatasync", &calls)) return -1;
  return NEXT(fdatasync)(fd);
}

int link(const char* old_name, const char* new_name) {
  static long calls;
  if (Pause() != 0) return -1;
  if (Fails("link", &calls)) return -1;
  return NEXT(link)(old_name, new_name);
}

int rename(const char* old_name, const char* new_name) {
  static long calls;
  if (Pause() != 0) return -1;
  if (Fails("rename", &calls)) return -1;
  return NEXT(rename)(old_name, new_name);
}

int renameat2(int old_dir, const char* old_name, int new_dir, const char* new_name,
              unsigned int flags) {
  static long calls;
  if (Pause() != 0) return -1;
  if (Fails("renameat2", &calls)) return -1;
  return NEXT(renameat2)(old_dir, old_name, new_dir, new_name, flags);
}

int unlink(const char* name) {
  static long calls;
  if (Pause() != 0) return -1;
  if (Fails("unlink", &calls)) return -1;
  return NEXT(unlink)(name);
}

int open(const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  if (interruptible && Pause() != 0) return -1;
  return NEXT(open)(name, flags, mode);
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
