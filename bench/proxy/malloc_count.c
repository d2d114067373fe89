// Counts the heap calls of a process, for allocations per request:
//   LD_PRELOAD=malloc_count.so LH_MALLOC_COUNT_FILE=/tmp/counts prog ...
// Each SIGUSR2 writes "<mallocs> <frees>" (allocations: malloc, calloc,
// realloc of a null pointer or to a new block, the aligned forms) to the file.
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// These are glibc's own entry points. Calling them directly spares a dlsym lookup, which may
// itself allocate and re-enter these wrappers.
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
extern void* __libc_memalign(size_t, size_t);

static atomic_ulong g_mallocs, g_frees;

void* malloc(size_t n) {
  atomic_fetch_add_explicit(&g_mallocs, 1, memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
  atomic_fetch_add_explicit(&g_mallocs, 1, memory_order_relaxed);
  return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
  atomic_fetch_add_explicit(&g_mallocs, 1, memory_order_relaxed);
  return __libc_realloc(p, n);
}
void free(void* p) {
  // Freeing null releases nothing, so it is not counted.
  if (p) atomic_fetch_add_explicit(&g_frees, 1, memory_order_relaxed);
  __libc_free(p);
}
void* memalign(size_t a, size_t n) {
  atomic_fetch_add_explicit(&g_mallocs, 1, memory_order_relaxed);
  return __libc_memalign(a, n);
}
// This and posix_memalign count through memalign, so each call adds one.
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
  void* p = memalign(a, n);
  if (!p) return 12;
  *out = p;
  return 0;
}

// Digits come out lowest first and are then reversed: 120 is gathered as 0, 2, 1. The do loop
// gives zero its one digit. No terminator is written; the caller relies on the returned length.
static size_t put(char* at, unsigned long v) {
  char digits[24];
  size_t n = 0;
  do digits[n++] = (char)('0' + v % 10); while ((v /= 10) != 0);
  for (size_t i = 0; i < n; ++i) at[i] = digits[n - 1 - i];
  return n;
}

// The signal may interrupt a malloc, so the line is formatted by hand rather than with stdio,
// which could allocate. Truncating leaves only the newest totals, counted since the process began.
static void dump(int sig) {
  (void)sig;
  const char* path = getenv("LH_MALLOC_COUNT_FILE");
  if (!path) return;
  char line[64];
  size_t n = put(line, atomic_load(&g_mallocs));
  line[n++] = ' ';
  n += put(line + n, atomic_load(&g_frees));
  line[n++] = '\n';
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  (void)!write(fd, line, n);
  close(fd);
}

// Runs before main; without a handler SIGUSR2 would end the process.
__attribute__((constructor)) static void install(void) { signal(SIGUSR2, dump); }
