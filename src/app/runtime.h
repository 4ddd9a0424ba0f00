#pragma once
// The blocking-task pool: file reads, HTTP transfers and child processes run
// here so that neither the delivering thread nor the engine thread waits.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

class BlockingPool {
 public:
  explicit BlockingPool(unsigned max_threads = 16);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs the task on a pool thread. A task that throws is contained.
  void spawn(std::function<void()> task);

 private:
  void worker();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  unsigned idle_ = 0;
  unsigned max_threads_;
  bool stopping_ = false;
};

}  // namespace qv
