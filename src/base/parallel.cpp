/*
 * Hands out indices from one shared atomic counter to the calling thread and its helpers, so a
 * slow item holds up only the thread that drew it.
 */
#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qv {

size_t parallel_workers(size_t cap) {
  // May be 0 when the core count is unknown; the clamp then gives 1.
  const size_t cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores, 1, std::max<size_t>(cap, 1));
}

void parallel_for(size_t count, size_t workers, const std::function<void(size_t)>& each) {
  if (count == 0) return;
  workers = std::clamp<size_t>(workers, 1, count);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first;
  std::mutex mu;
  auto run = [&] {
    for (size_t i = next++; i < count && !failed.load(std::memory_order_relaxed); i = next++) {
      try {
        each(i);
      } catch (...) {
        std::lock_guard<std::mutex> guard(mu);
        if (!first) first = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  // Reserved up front, so that growing the vector cannot throw while started threads are still
  // unjoined.
  threads.reserve(workers - 1);
  for (size_t t = 1; t < workers; ++t) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer threads than asked: the others take their share
    }
  }
  run();
  for (std::thread& thread : threads) thread.join();
  // Read without the lock: the joins have ended the other writers.
  if (first) std::rethrow_exception(first);
}

}  // namespace qv
