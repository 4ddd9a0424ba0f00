#include "app/runtime.h"

namespace qv {

BlockingPool::BlockingPool(unsigned max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void BlockingPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    // Grow while every thread is busy; tasks block on I/O, not on the CPU.
    if (idle_ == 0 && threads_.size() < max_threads_) threads_.emplace_back([this] { worker(); });
  }
  cv_.notify_one();
}

void BlockingPool::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;  // stopping with nothing left
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A failed task answers its own call; nothing escapes into the pool.
    }
    lock.lock();
  }
}

}  // namespace qv
