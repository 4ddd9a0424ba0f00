// Independent pieces of work run side by side: each exactly once, on more
// than one thread when asked, and a failure reaches the caller.

#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qv {
namespace {

TEST(ParallelFor, EachIndexOnceOnSeveralThreads) {
  struct Case {
    size_t count, workers;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{5, 1}, Case{64, 4}, Case{3, 16}}) {
    std::vector<std::atomic<int>> calls(c.count);
    std::mutex mu;
    std::set<std::thread::id> threads;
    parallel_for(c.count, c.workers, [&](size_t i) {
      calls[i] += 1;
      {
        std::lock_guard<std::mutex> guard(mu);
        threads.insert(std::this_thread::get_id());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(calls[i], 1) << c.count << " items, index " << i;
    EXPECT_LE(threads.size(), std::max<size_t>(1, std::min(c.count, c.workers)));
    if (c.count >= 64 && c.workers > 1) {
      EXPECT_GT(threads.size(), 1u) << "the work ran on one thread";
    }
  }
}

TEST(ParallelFor, AFailureStopsTheRestAndReachesTheCaller) {
  for (size_t workers : {1u, 4u}) {
    std::atomic<size_t> ran{0};
    EXPECT_THROW(parallel_for(1'000, workers,
                              [&](size_t i) {
                                ran += 1;
                                if (i == 3) throw std::runtime_error("piece 3 failed");
                              }),
                 std::runtime_error)
        << workers << " workers";
    // One thread takes the pieces in order and stops at the failure; with
    // several, the others stop at their next piece.
    if (workers == 1) {
      EXPECT_EQ(ran.load(), 4u);
    }
  }
}

TEST(ParallelFor, WorkersFollowTheCoresWithinTheCap) {
  EXPECT_EQ(parallel_workers(1), 1u);
  EXPECT_GE(parallel_workers(6), 1u);
  EXPECT_LE(parallel_workers(6), 6u);
  EXPECT_EQ(parallel_workers(0), 1u);
}

}  // namespace
}  // namespace qv
