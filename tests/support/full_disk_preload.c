/* A full disk for the tool under test, loaded with LD_PRELOAD: writes into
 * the tool's temporary output files (".<name>.tmp-XXXXXX") fail with ENOSPC
 * once QV_FULL_DISK_AT bytes were written into them by this process (a
 * short write first, as a filling disk gives). QV_FULL_DISK_NAME, when set,
 * limits this to the temporaries of that final file name. QV_SLOW_WRITE_MS
 * makes each write into such a temporary wait first: a writer that is
 * caught in the middle of its file. QV_IGNORE_SIGTERM makes the first such
 * write ignore SIGTERM from then on: a writer that does not stop when asked.
 * Every other write passes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static ssize_t (*real_write)(int, const void*, size_t);
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static long long budget = -1;
static long slow_ms = 0;
static int loaded = 0;

static int is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/* True when `fd` is open on a temporary output of the chosen name. */
static int is_temporary(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = 0;
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  size_t len = strlen(base);
  if (base[0] != '.' || len < 12 || strncmp(base + len - 11, ".tmp-", 5) != 0) return 0;
  for (size_t i = len - 6; i < len; ++i)
    if (!is_alnum(base[i])) return 0;
  const char* name = getenv("QV_FULL_DISK_NAME");
  if (name && *name) {
    size_t nl = strlen(name);
    if (len != nl + 12 || strncmp(base + 1, name, nl) != 0) return 0;
  }
  return 1;
}

ssize_t write(int fd, const void* buf, size_t count) {
  if (!real_write) real_write = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (count == 0 || fd <= 2 || !is_temporary(fd)) return real_write(fd, buf, count);
  pthread_mutex_lock(&lock);
  if (!loaded) {
    const char* at = getenv("QV_FULL_DISK_AT");
    budget = at && *at ? atoll(at) : -1;
    const char* slow = getenv("QV_SLOW_WRITE_MS");
    slow_ms = slow && *slow ? atol(slow) : 0;
    const char* ignore = getenv("QV_IGNORE_SIGTERM");
    if (ignore && *ignore) signal(SIGTERM, SIG_IGN);
    loaded = 1;
  }
  long long room = budget;
  if (room >= 0) budget -= (long long)count < room ? (long long)count : room;
  pthread_mutex_unlock(&lock);
  if (slow_ms > 0) usleep((useconds_t)(slow_ms * 1000));
  if (room < 0) return real_write(fd, buf, count);
  if (room == 0) {
    errno = ENOSPC;
    return -1;
  }
  return real_write(fd, buf, (size_t)room < count ? (size_t)room : count);
}
