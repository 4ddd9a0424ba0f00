#pragma once
// Holds the engine thread busy with a job that waits until released, so a
// test can queue jobs behind it and look at or withdraw them before any runs.

#include <algorithm>
#include <future>
#include <memory>
#include <vector>

#include "pdf/engine/queue.h"

namespace qv::test {

class EngineGate {
 public:
  explicit EngineGate(EngineShared& queue) : queue_(queue) {
    auto released = release_.get_future().share();
    auto entered = std::make_shared<std::promise<void>>();
    auto running = entered->get_future();
    submit_engine_job(queue, 0, std::nullopt, [released, entered](EngineContext&) {
      entered->set_value();
      released.wait();
    });
    running.wait();  // the engine is now inside the gate job
  }
  ~EngineGate() { open(); }
  EngineGate(const EngineGate&) = delete;
  EngineGate& operator=(const EngineGate&) = delete;

  void open() {
    if (!opened_) {
      opened_ = true;
      release_.set_value();
    }
  }

  // The priority classes of the queued jobs, in submission order.
  std::vector<int> queued_classes() {
    std::lock_guard lock(queue_.mu);
    std::vector<std::pair<uint64_t, int>> jobs;
    for (const auto& j : queue_.jobs) jobs.emplace_back(j.seq, j.priority);
    std::sort(jobs.begin(), jobs.end());
    std::vector<int> out;
    for (const auto& [seq, cls] : jobs) out.push_back(cls);
    return out;
  }

 private:
  EngineShared& queue_;
  std::promise<void> release_;
  bool opened_ = false;
};

// Waits until every job queued before this call has run: queues a job of the
// lowest priority (class 3, oldest first) and waits for it.
inline void drain_engine(EngineShared& queue) {
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  submit_engine_job(queue, 3, std::nullopt, [done](EngineContext&) { done->set_value(); });
  f.wait();
}

}  // namespace qv::test
