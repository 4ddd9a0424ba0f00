// An experiment for bench_namespace_heap: loaded first into a link
// namespace, ahead of the allocator it depends on (mimalloc) and of PDFium,
// it stands in for the C library's madvise, mprotect, mmap and munmap there.
//
// The allocator gives back each free run of its memory with a call of its
// own (MADV_DONTNEED), and on a virtual machine every such call pays a flush
// of the address caches of the cores the process ran on. Here those calls
// are queued and handed to the system in one process_madvise call per 1024
// ranges, when the queue is full or when the bench asks (at a document's
// close). A queued range the allocator takes again before it was given back
// (it makes it writable first) is zeroed by hand instead, which is what the
// range would read as once given back; any other change to a queued range's
// mapping gives that range back first.
//
// Not handled, since the bench draws on one thread that never ends: mimalloc
// registers its thread-exit key with the namespace's own C library, whose
// key numbers are counted apart from the program's but stored in the same
// per-thread slots. Measured: the first allocation on a thread overwrote the
// value of the program's key 0 on that thread, and the program's destructor
// for that key was then called with mimalloc's heap. An engine using this
// would have to forward the pthread key calls to the program's C library:
// tried by hand with pthread_key_create, _delete, setspecific and
// getspecific defined here and calling those of the handle that
// dlmopen(LM_ID_BASE, "libc.so.6", RTLD_NOW | RTLD_NOLOAD) gives, the
// program's key kept its value and mimalloc's thread exit ran (its
// segments freed), which it never does otherwise.
#define _GNU_SOURCE
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kQueueMax = 1024 };

static struct iovec g_queue[kQueueMax];
static int g_queued;
static int g_pidfd = -1;
static pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;

// Counters the bench reads.
long qv_ranges_queued;
long qv_batched_calls;
long qv_bytes_zeroed;

static void give_back(struct iovec* ranges, int count) {
  if (count == 0) return;
  if (g_pidfd < 0) g_pidfd = (int)syscall(SYS_pidfd_open, getpid(), 0);
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += ranges[i].iov_len;
  const long done = g_pidfd >= 0 ? syscall(SYS_process_madvise, g_pidfd, ranges, (size_t)count, MADV_DONTNEED, 0) : -1;
  ++qv_batched_calls;
  if (done == (long)total) return;
  // Not supported, or stopped part way: the rest one call each.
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

static void enqueue(void* start, size_t len) {
  if (g_queued == kQueueMax) flush_all();
  g_queue[g_queued].iov_base = start;
  g_queue[g_queued].iov_len = len;
  ++g_queued;
}

// With g_mu held: takes the queued parts that meet [start, start+len) off
// the queue, zeroing them (`zero`) or giving them back now.
static void settle_overlap(void* start, size_t len, int zero) {
  const uintptr_t s = (uintptr_t)start, e = s + len;
  struct iovec met[kQueueMax];
  struct iovec rest[2 * kQueueMax];
  int kept = 0, hits = 0, outside = 0;
  for (int i = 0; i < g_queued; ++i) {
    const uintptr_t qs = (uintptr_t)g_queue[i].iov_base, qe = qs + g_queue[i].iov_len;
    if (qe <= s || e <= qs) {
      g_queue[kept++] = g_queue[i];
      continue;
    }
    const uintptr_t ms = qs > s ? qs : s, me = qe < e ? qe : e;
    met[hits].iov_base = (void*)ms;
    met[hits].iov_len = me - ms;
    ++hits;
    if (qs < ms) rest[outside++] = (struct iovec){(void*)qs, ms - qs};
    if (me < qe) rest[outside++] = (struct iovec){(void*)me, qe - me};
  }
  g_queued = kept;
  if (zero) {
    for (int i = 0; i < hits; ++i) {
      memset(met[i].iov_base, 0, met[i].iov_len);
      qv_bytes_zeroed += (long)met[i].iov_len;
    }
  } else {
    give_back(met, hits);
  }
  for (int i = 0; i < outside; ++i) enqueue(rest[i].iov_base, rest[i].iov_len);
}

int madvise(void* start, size_t len, int advice) {
  if (advice != MADV_DONTNEED) return (int)syscall(SYS_madvise, start, len, advice);
  pthread_mutex_lock(&g_mu);
  enqueue(start, len);
  ++qv_ranges_queued;
  pthread_mutex_unlock(&g_mu);
  return 0;
}

int mprotect(void* start, size_t len, int prot) {
  if (!(prot & PROT_WRITE)) {
    pthread_mutex_lock(&g_mu);
    settle_overlap(start, len, 0);
    pthread_mutex_unlock(&g_mu);
    return (int)syscall(SYS_mprotect, start, len, prot);
  }
  const int rc = (int)syscall(SYS_mprotect, start, len, prot);
  if (rc == 0) {
    pthread_mutex_lock(&g_mu);
    settle_overlap(start, len, 1);
    pthread_mutex_unlock(&g_mu);
  }
  return rc;
}

int munmap(void* start, size_t len) {
  pthread_mutex_lock(&g_mu);
  settle_overlap(start, len, 0);
  pthread_mutex_unlock(&g_mu);
  return (int)syscall(SYS_munmap, start, len);
}

void* mmap(void* start, size_t len, int prot, int flags, int fd, off_t offset) {
  if (flags & MAP_FIXED) {
    pthread_mutex_lock(&g_mu);
    settle_overlap(start, len, 0);
    pthread_mutex_unlock(&g_mu);
  }
  return (void*)syscall(SYS_mmap, start, len, prot, flags, fd, offset);
}

void* mmap64(void* start, size_t len, int prot, int flags, int fd, off_t offset) __attribute__((alias("mmap")));

// Gives back every queued range now.
void qv_give_back_queued(void) {
  pthread_mutex_lock(&g_mu);
  flush_all();
  pthread_mutex_unlock(&g_mu);
}
