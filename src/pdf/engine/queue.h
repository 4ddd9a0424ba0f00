#pragma once
// The engine's job queue. Every piece of document work runs on the one
// "pdf-engine" thread, taken from here by priority class: lowest class
// first; within classes 1 and 2 the newest job, within 0 and 3 the oldest.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace qv {

struct EngineContext;

// A boxed one-shot job. (A hand-written box: the standard move-only function
// of this compiler cannot take a reference to an incomplete type.)
class EngineJobFn {
 public:
  EngineJobFn() = default;
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, EngineJobFn>)
  EngineJobFn(F f) : box_(std::make_unique<Box<F>>(std::move(f))) {}
  EngineJobFn(EngineJobFn&&) noexcept = default;
  EngineJobFn& operator=(EngineJobFn&&) noexcept = default;
  void operator()(EngineContext& ctx) { box_->run(ctx); }
  explicit operator bool() const { return box_ != nullptr; }

 private:
  struct BoxBase {
    virtual ~BoxBase() = default;
    virtual void run(EngineContext& ctx) = 0;
  };
  template <class F>
  struct Box final : BoxBase {
    explicit Box(F f) : fn(std::move(f)) {}
    void run(EngineContext& ctx) override { fn(ctx); }
    F fn;
  };
  std::unique_ptr<BoxBase> box_;
};

namespace priority {
inline constexpr uint8_t kDocument = 0;  // document commands, a long job's final commit
inline constexpr uint8_t kVisible = 1;   // visible renders, page text segments, links, overlays
inline constexpr uint8_t kPrefetch = 2;  // prefetch renders
inline constexpr uint8_t kBackground = 3;  // search turns, long jobs' engine work
}  // namespace priority

struct EngineJob {
  std::optional<uint64_t> ticket;
  EngineJobFn job;
  uint64_t seq = 0;
  uint8_t priority = 0;
};

struct EngineShared {
  std::mutex mu;
  std::vector<EngineJob> jobs;
  uint64_t next_seq = 0;
  std::condition_variable cv;
};

void submit_engine_job(EngineShared& queue, uint8_t priority, std::optional<uint64_t> ticket, EngineJobFn job);

// Index of the job the pick rule takes; the list must not be empty.
size_t pick_job(const std::vector<EngineJob>& jobs);
// Removes the job at `index` by moving the last job into its place.
EngineJob take_job(std::vector<EngineJob>& jobs, size_t index);
// Blocks until a job is queued, then removes and returns the one to run.
EngineJob next_engine_job(EngineShared& queue);

// Withdraws every queued job whose ticket is among `tickets`; they are
// dropped unrun. Answers how many were withdrawn.
uint64_t withdraw_tickets(EngineShared& queue, std::span<const uint64_t> tickets);

}  // namespace qv
