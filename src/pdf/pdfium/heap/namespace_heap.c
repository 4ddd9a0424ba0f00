// The heap of a PDFium link namespace. Loaded into each new namespace
// before PDFium, it brings mimalloc with it, ahead of the namespace's C
// library in the search order, so that PDFium's allocations (and those of
// that C library) are mimalloc's.
//
// Why: closing a large document gave PDFium's freed memory back through the
// C library's malloc_trim, one madvise per free run. On a virtual machine
// each such call flushes the address caches of every core the process ran
// on: closing the 930-page notation reference cost six seconds of CPU.
// mimalloc frees in runs of its own, and the runs it gives back here are
// queued and handed to the system in one process_madvise call per 1,024.
//
// A queued run is one mimalloc decommitted: it makes the run writable again
// (mprotect) before it uses it, and it takes a run committed again as
// holding anything, so such a run leaves the queue at that point and is
// simply kept. Unmapping or mapping over a run ends it too. Calls from any
// other code in the namespace go to the system unchanged.
//
// A namespace's C library counts its thread keys apart from the program's
// but keeps their values in the same per-thread slots: mimalloc's key, made
// by the namespace's C library, would overwrite the program's first key on
// each thread. The key calls are forwarded to the program's C library, which
// also runs mimalloc's thread exit.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#define QV_EXPORT __attribute__((visibility("default")))

// mimalloc's calls used here.
extern void mi_collect(bool force);
extern void mi_option_set(int option, long value);
extern void mi_process_info(size_t* elapsed_msecs, size_t* user_msecs, size_t* system_msecs, size_t* current_rss,
                            size_t* peak_rss, size_t* current_commit, size_t* peak_commit, size_t* page_faults);
// mimalloc 2.0's number for the delay before a free run is decommitted.
enum { kMiOptionEagerCommit = 3, kMiOptionDecommitDelay = 15 };

enum { kQueueMax = 1024 };

static struct iovec g_queue[kQueueMax];
static int g_queued;
static int g_pidfd = -1;
static pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
// mimalloc's code: calls from there are the ones queued.
static uintptr_t g_mimalloc_begin, g_mimalloc_end;

static void give_back(const struct iovec* ranges, int count) {
  if (count == 0) return;
  if (g_pidfd < 0) g_pidfd = (int)syscall(SYS_pidfd_open, getpid(), 0);
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += ranges[i].iov_len;
  const long done =
      g_pidfd >= 0 ? syscall(SYS_process_madvise, g_pidfd, ranges, (size_t)count, MADV_DONTNEED, 0) : -1;
  if (done == (long)total) return;
  // Not supported here, or stopped part way: the rest one call each.
  size_t skip = done > 0 ? (size_t)done : 0;
  for (int i = 0; i < count; ++i) {
    if (skip >= ranges[i].iov_len) {
      skip -= ranges[i].iov_len;
      continue;
    }
    syscall(SYS_madvise, (char*)ranges[i].iov_base + skip, ranges[i].iov_len - skip, MADV_DONTNEED);
    skip = 0;
  }
}

// With g_mu held.
static void flush_all(void) {
  give_back(g_queue, g_queued);
  g_queued = 0;
}

// With g_mu held.
static void enqueue(void* start, size_t len) {
  if (g_queued == kQueueMax) flush_all();
  g_queue[g_queued].iov_base = start;
  g_queue[g_queued].iov_len = len;
  ++g_queued;
}

// With g_mu held: takes every queued part that meets [start, start + len)
// off the queue, unchanged; the parts of queued runs outside it stay.
static void forget_overlap(void* start, size_t len) {
  const uintptr_t s = (uintptr_t)start, e = s + len;
  static struct iovec rest[2 * kQueueMax];
  int kept = 0, left = 0;
  for (int i = 0; i < g_queued; ++i) {
    const uintptr_t qs = (uintptr_t)g_queue[i].iov_base, qe = qs + g_queue[i].iov_len;
    if (qe <= s || e <= qs) {
      g_queue[kept++] = g_queue[i];
      continue;
    }
    if (qs < s) rest[left++] = (struct iovec){(void*)qs, s - qs};
    if (e < qe) rest[left++] = (struct iovec){(void*)e, qe - e};
  }
  g_queued = kept;
  for (int i = 0; i < left; ++i) enqueue(rest[i].iov_base, rest[i].iov_len);
}

static bool from_mimalloc(const void* caller) {
  const uintptr_t at = (uintptr_t)caller;
  return at >= g_mimalloc_begin && at < g_mimalloc_end;
}

QV_EXPORT int madvise(void* start, size_t len, int advice) {
  if (advice != MADV_DONTNEED || !from_mimalloc(__builtin_return_address(0))) {
    return (int)syscall(SYS_madvise, start, len, advice);
  }
  pthread_mutex_lock(&g_mu);
  enqueue(start, len);
  pthread_mutex_unlock(&g_mu);
  return 0;
}

QV_EXPORT int mprotect(void* start, size_t len, int prot) {
  const int rc = (int)syscall(SYS_mprotect, start, len, prot);
  if (rc == 0 && (prot & PROT_WRITE)) {
    pthread_mutex_lock(&g_mu);
    if (g_queued) forget_overlap(start, len);
    pthread_mutex_unlock(&g_mu);
  }
  return rc;
}

QV_EXPORT int munmap(void* start, size_t len) {
  pthread_mutex_lock(&g_mu);
  if (g_queued) forget_overlap(start, len);
  const int rc = (int)syscall(SYS_munmap, start, len);
  pthread_mutex_unlock(&g_mu);
  return rc;
}

QV_EXPORT void* mmap(void* start, size_t len, int prot, int flags, int fd, off_t offset) {
  if (!(flags & MAP_FIXED)) return (void*)syscall(SYS_mmap, start, len, prot, flags, fd, offset);
  pthread_mutex_lock(&g_mu);
  if (g_queued) forget_overlap(start, len);
  void* at = (void*)syscall(SYS_mmap, start, len, prot, flags, fd, offset);
  pthread_mutex_unlock(&g_mu);
  return at;
}

QV_EXPORT void* mmap64(void* start, size_t len, int prot, int flags, int fd, off_t offset)
    __attribute__((alias("mmap")));

// The program's thread-key calls, found on first use (mimalloc makes its key
// while it is being loaded).
struct ProgramKeys {
  int (*create)(pthread_key_t*, void (*)(void*));
  int (*remove)(pthread_key_t);
  void* (*get)(pthread_key_t);
  int (*set)(pthread_key_t, const void*);
};

static struct ProgramKeys g_keys;

static void find_program_keys(void) {
  void* libc = dlmopen(LM_ID_BASE, "libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!libc) return;
  g_keys.create = (int (*)(pthread_key_t*, void (*)(void*)))dlsym(libc, "pthread_key_create");
  g_keys.remove = (int (*)(pthread_key_t))dlsym(libc, "pthread_key_delete");
  g_keys.get = (void* (*)(pthread_key_t))dlsym(libc, "pthread_getspecific");
  g_keys.set = (int (*)(pthread_key_t, const void*))dlsym(libc, "pthread_setspecific");
}

static struct ProgramKeys* program_keys(void) {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, find_program_keys);
  return g_keys.create && g_keys.remove && g_keys.get && g_keys.set ? &g_keys : NULL;
}

QV_EXPORT int pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
  struct ProgramKeys* k = program_keys();
  // Without the program's keys no key is made: mimalloc then does without
  // its thread exit, which is safe, rather than clash with the program.
  return k ? k->create(key, destructor) : EAGAIN;
}

QV_EXPORT int pthread_key_delete(pthread_key_t key) {
  struct ProgramKeys* k = program_keys();
  return k ? k->remove(key) : EINVAL;
}

QV_EXPORT void* pthread_getspecific(pthread_key_t key) {
  struct ProgramKeys* k = program_keys();
  return k ? k->get(key) : NULL;
}

QV_EXPORT int pthread_setspecific(pthread_key_t key, const void* value) {
  struct ProgramKeys* k = program_keys();
  return k ? k->set(key, value) : EINVAL;
}

static int find_mimalloc(struct dl_phdr_info* info, size_t size, void* data) {
  const uintptr_t target = (uintptr_t)data;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
    if (ph->p_type != PT_LOAD || !(ph->p_flags & PF_X)) continue;
    const uintptr_t begin = info->dlpi_addr + ph->p_vaddr, end = begin + ph->p_memsz;
    if (target >= begin && target < end) {
      g_mimalloc_begin = begin;
      g_mimalloc_end = end;
      return 1;
    }
  }
  return 0;
}

__attribute__((constructor)) static void set_up(void) {
  dl_iterate_phdr(find_mimalloc, (void*)&mi_collect);
  // Free runs are decommitted at once: the queue is what keeps that cheap.
  mi_option_set(kMiOptionDecommitDelay, 0);
  // Memory is committed as it is used, so that what the heap counts as
  // committed is what it holds.
  mi_option_set(kMiOptionEagerCommit, 0);
}

// Hands every free run of the namespace's heap back to the system.
QV_EXPORT void qv_heap_give_back(void) {
  mi_collect(true);
  pthread_mutex_lock(&g_mu);
  flush_all();
  pthread_mutex_unlock(&g_mu);
}

// Bytes of the namespace's heap that hold memory (in use, or free and not
// yet given back).
QV_EXPORT size_t qv_heap_committed(void) {
  size_t elapsed, user, sys, rss, peak_rss, commit = 0, peak_commit, faults;
  mi_process_info(&elapsed, &user, &sys, &rss, &peak_rss, &commit, &peak_commit, &faults);
  return commit;
}
