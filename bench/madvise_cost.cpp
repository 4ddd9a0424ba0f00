// What handing heap memory back to the system costs on this machine: the
// heap's trim gives back each free block with a call of its own, and every
// call that drops pages flushes their address translations. On a virtual
// machine a flush of a few pages is paid page by page, which made closing a
// large document spend seconds there. The same ranges handed back in calls
// of one page run each, and in one batched call, side by side.
//
//   bench_madvise_cost [--ranges N]

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  size_t ranges = 600;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--ranges")) ranges = size_t(std::atol(argv[++i]));
  }
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const int pidfd = int(syscall(SYS_pidfd_open, getpid(), 0));
  std::printf("%-10s | %-26s | %-26s | %s\n", "range", "one call each (ms CPU)", "one batched call (ms CPU)",
              "ratio");
  for (size_t pages : {2, 12, 32, 64, 256}) {
    // A page between ranges, as a live block lies between free ones.
    const size_t len = pages * page, stride = len + page, total = ranges * stride;
    void* mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return 1;
    auto* base = static_cast<char*>(mapped);
    std::vector<iovec> iov(ranges);
    for (size_t i = 0; i < ranges; ++i) iov[i] = {base + i * stride, len};
    std::memset(base, 1, total);
    double t0 = thread_cpu_ms();
    for (const iovec& r : iov) madvise(r.iov_base, r.iov_len, MADV_DONTNEED);
    const double each = thread_cpu_ms() - t0;
    std::memset(base, 1, total);
    t0 = thread_cpu_ms();
    // At most 1024 ranges a call (the system's limit on a vector).
    bool batched = pidfd >= 0;
    for (size_t i = 0; i < ranges && batched; i += 1024) {
      batched = syscall(SYS_process_madvise, pidfd, iov.data() + i, std::min<size_t>(1024, ranges - i),
                        MADV_DONTNEED, 0) >= 0;
    }
    const double once = thread_cpu_ms() - t0;
    munmap(mapped, total);
    char label[32];
    std::snprintf(label, sizeof label, "%zu KiB", len / 1024);
    if (batched) {
      std::printf("%-10s | %-26.1f | %-26.1f | %.1fx\n", label, each, once, each / (once > 0 ? once : 1e-3));
    } else {
      std::printf("%-10s | %-26.1f | %-26s |\n", label, each, "not supported here");
    }
  }
  if (pidfd >= 0) close(pidfd);
  return 0;
}
