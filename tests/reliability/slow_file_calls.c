/* Loaded into dabrin with LD_PRELOAD by the fault tests: every read and write of
 * a regular file, every fsync and every link, rename and unlink first sleeps
 * DABRIN_SLOW_CALL_US microseconds, so that the listing pass and the
 * replacement last long enough for a signal or a kill to land anywhere in
 * them. Nothing else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long delay_us;

__attribute__((constructor)) static void ReadDelay(void) {
  const char* text = getenv("DABRIN_SLOW_CALL_US");
  delay_us = text ? atol(text) : 0;
}

/* nanosleep, fstat and errno handling are safe in a signal handler, which
 * writes to a pipe and is never slowed. */
static void Pause(void) {
  if (delay_us <= 0) return;
  struct timespec wait = {delay_us / 1000000, (delay_us % 1000000) * 1000};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

static int IsRegularFile(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t read(int fd, void* buffer, size_t count) {
  if (IsRegularFile(fd)) Pause();
  return NEXT(read)(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  if (IsRegularFile(fd)) Pause();
  return NEXT(write)(fd, buffer, count);
}

int fsync(int fd) {
  Pause();
  return NEXT(fsync)(fd);
}

int link(const char* old_name, const char* new_name) {
  Pause();
  return NEXT(link)(old_name, new_name);
}

int rename(const char* old_name, const char* new_name) {
  Pause();
  return NEXT(rename)(old_name, new_name);
}

int renameat2(int old_dir, const char* old_name, int new_dir, const char* new_name,
              unsigned int flags) {
  Pause();
  return NEXT(renameat2)(old_dir, old_name, new_dir, new_name, flags);
}

int unlink(const char* name) {
  Pause();
  return NEXT(unlink)(name);
}
