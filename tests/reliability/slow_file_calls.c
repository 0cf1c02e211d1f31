/* Loaded into dabrin with LD_PRELOAD by the fault tests. Two knobs:
 * - DABRIN_SLOW_CALL_US: every read and write of a regular file, every fsync
 *   and every link, rename and unlink first sleeps this many microseconds, so
 *   that the listing pass and the replacement last long enough for a signal
 *   or a kill to land anywhere in them;
 * - DABRIN_FAIL_CALL=name:errno:n: the n-th call of that name fails with that
 *   errno instead of being made; reads and writes count those of regular
 *   files other than standard output and error (the plain screens).
 * Nothing else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long delay_us;
static char failing_call[16];
static int failing_errno;
static long failing_call_number;

__attribute__((constructor)) static void ReadSettings(void) {
  const char* delay = getenv("DABRIN_SLOW_CALL_US");
  delay_us = delay ? atol(delay) : 0;
  const char* failure = getenv("DABRIN_FAIL_CALL");
  if (failure == NULL ||
      sscanf(failure, "%15[a-z0-9]:%d:%ld", failing_call, &failing_errno, &failing_call_number) !=
          3) {
    failing_call[0] = '\0';
  }
}

/* nanosleep, fstat and errno are safe in a signal handler, which writes to a
 * pipe and is never slowed. */
static void Pause(void) {
  if (delay_us <= 0) return;
  struct timespec wait = {delay_us / 1000000, (delay_us % 1000000) * 1000};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

/* True when this call is the one to fail; errno is then set. Each call name
 * counts its own calls. */
static int Fails(const char* name, long* calls) {
  if (strcmp(name, failing_call) != 0 || ++*calls != failing_call_number) return 0;
  errno = failing_errno;
  return 1;
}

static int IsRegularFile(int fd) {
  struct stat status;
  return fd > STDERR_FILENO && fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t read(int fd, void* buffer, size_t count) {
  static long calls;
  if (!IsRegularFile(fd)) return NEXT(read)(fd, buffer, count);
  Pause();
  if (Fails("read", &calls)) return -1;
  return NEXT(read)(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static long calls;
  if (!IsRegularFile(fd)) return NEXT(write)(fd, buffer, count);
  Pause();
  if (Fails("write", &calls)) return -1;
  return NEXT(write)(fd, buffer, count);
}

int fsync(int fd) {
  static long calls;
  Pause();
  if (Fails("fsync", &calls)) return -1;
  return NEXT(fsync)(fd);
}

int link(const char* old_name, const char* new_name) {
  static long calls;
  Pause();
  if (Fails("link", &calls)) return -1;
  return NEXT(link)(old_name, new_name);
}

int rename(const char* old_name, const char* new_name) {
  static long calls;
  Pause();
  if (Fails("rename", &calls)) return -1;
  return NEXT(rename)(old_name, new_name);
}

int renameat2(int old_dir, const char* old_name, int new_dir, const char* new_name,
              unsigned int flags) {
  static long calls;
  Pause();
  if (Fails("renameat2", &calls)) return -1;
  return NEXT(renameat2)(old_dir, old_name, new_dir, new_name, flags);
}

int unlink(const char* name) {
  static long calls;
  Pause();
  if (Fails("unlink", &calls)) return -1;
  return NEXT(unlink)(name);
}
