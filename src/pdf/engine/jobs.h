#pragma once
// What the long jobs share: the registry of job ids and cancel flags, the
// event record and the end-of-job protocol, and small helpers.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "pdf/engine/channel.h"
#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "pdf/engine/oneshot.h"
#include "pdf/engine/queue.h"

namespace qv {

using CancelFlagPtr = std::shared_ptr<std::atomic<bool>>;

class JobRegistry {
 public:
  static JobRegistry& instance();
  std::pair<uint64_t, CancelFlagPtr> register_job();
  void remove_job(uint64_t id);
  // Sets the job's cancel flag; false when the id is not registered.
  bool cancel(uint64_t id);

 private:
  std::atomic<uint64_t> next_job_id_{0};
  std::mutex mu_;
  std::unordered_map<uint64_t, CancelFlagPtr> jobs_;
};

inline std::pair<uint64_t, CancelFlagPtr> register_job() { return JobRegistry::instance().register_job(); }
inline void remove_job(uint64_t id) { JobRegistry::instance().remove_job(id); }
inline bool pdf_job_cancel(uint64_t id) { return JobRegistry::instance().cancel(id); }

// The "done" payload of export, images-to-PDF and OCR: written with its
// fields directly in the event ("outputs", "state", "skipped").
struct ExportResult {
  std::vector<std::string> outputs;
  std::optional<DocState> state;
  uint32_t skipped = 0;
};

struct JobProgress {
  uint32_t done = 0;
  uint32_t total = 0;
};
struct JobDone {
  std::optional<ExportResult> export_result;  // set for the export-shaped jobs
  std::shared_ptr<Json> result;               // "result" for every other job
};
struct JobFailed {
  std::string code;
};
struct JobCancelled {};
using JobEvent = std::variant<JobProgress, JobDone, JobFailed, JobCancelled>;

Json job_event_json(const JobEvent& event);
// Sends the event; a failed send is ignored.
void write_job_event(const Channel& channel, const JobEvent& event);
void send_progress(const Channel& channel, uint32_t done, uint32_t total);

// What a long job's work returns: its "done" payload, or an error.
using JobOutcome = Result<JobDone>;
JobDone done_with_result(Json result);
JobDone done_with_export(ExportResult result);

// Everything a long job's worker needs.
struct JobContext {
  uint64_t id = 0;
  CancelFlagPtr cancel;
  std::shared_ptr<EngineShared> engine;
  Channel channel;
  bool cancelled() const { return cancel->load(std::memory_order_relaxed); }
};

// Registers a job, starts its named worker thread running `work`, and
// answers the job id. The worker ends with the end-of-job protocol: a result
// gives "done", "CANCELLED" gives "cancelled", any other error (or an
// escaping failure, as "INTERNAL") gives "failed"; the id leaves the
// registry before the final event is sent.
Result<uint64_t> start_long_job(std::string_view thread_name, std::shared_ptr<EngineShared> engine, Channel channel,
                                std::function<JobOutcome(JobContext&)> work);

// A job handed to the engine whose answer is collected later, so that the
// sender can work meanwhile (a long job encodes one page while the engine
// draws the next). Dropping the request unanswered tells the engine that
// nobody waits any more: a job that has not started yet is skipped.
template <class T>
class EngineRequest {
 public:
  EngineRequest(oneshot::Receiver<Result<T>> reply, std::shared_ptr<std::atomic<bool>> wanted)
      : reply_(std::move(reply)), wanted_(std::move(wanted)) {}
  EngineRequest(EngineRequest&&) noexcept = default;
  EngineRequest& operator=(EngineRequest&& other) noexcept {
    if (this != &other) {
      abandon();
      reply_ = std::move(other.reply_);
      wanted_ = std::move(other.wanted_);
    }
    return *this;
  }
  EngineRequest(const EngineRequest&) = delete;
  EngineRequest& operator=(const EngineRequest&) = delete;
  ~EngineRequest() { abandon(); }

  // Blocks for the answer; a job dropped unrun answers "CANCELLED".
  Result<T> wait() {
    auto answer = reply_.recv();
    wanted_.reset();
    if (!answer) return fail("CANCELLED");
    return std::move(*answer);
  }

 private:
  void abandon() {
    if (wanted_) wanted_->store(false, std::memory_order_relaxed);
    wanted_.reset();
  }

  oneshot::Receiver<Result<T>> reply_;
  std::shared_ptr<std::atomic<bool>> wanted_;
};

// Queues `fn` on the engine thread at the given class and answers at once.
template <class T>
EngineRequest<T> send_to_engine(EngineShared& engine, uint8_t priority, std::function<Result<T>(EngineContext&)> fn) {
  auto [tx, rx] = oneshot::channel<Result<T>>();
  auto wanted = std::make_shared<std::atomic<bool>>(true);
  submit_engine_job(engine, priority, std::nullopt,
                    [fn = std::move(fn), tx = std::move(tx), wanted](EngineContext& ctx) mutable {
                      if (!wanted->load(std::memory_order_relaxed)) return;
                      try {
                        tx.send(fn(ctx));
                      } catch (const std::exception& e) {
                        tx.send(std::unexpected(app_error("INTERNAL", e.what())));
                      }
                    });
  return EngineRequest<T>(std::move(rx), std::move(wanted));
}

// Runs `fn` on the engine thread at the given class and waits for its
// answer; a job dropped unrun answers "CANCELLED".
template <class T>
Result<T> run_on_engine(EngineShared& engine, uint8_t priority, std::function<Result<T>(EngineContext&)> fn) {
  return send_to_engine<T>(engine, priority, std::move(fn)).wait();
}

// The engine job answering a document's page count.
void page_count_job(oneshot::Sender<Result<uint32_t>> reply, uint32_t doc, EngineContext& ctx);
Result<uint32_t> engine_page_count(EngineShared& engine, uint32_t doc);

// Every page when the request is absent or empty; otherwise the request in
// first-occurrence order without repeats. "PAGE_OUT_OF_RANGE", "NO_PAGES".
Result<std::vector<uint32_t>> resolve_page_list(const std::optional<std::vector<uint32_t>>& requested, uint32_t page_count);

// A failed atomic write of a long job's output becomes "WRITE_FAILED".
Status write_output_file(Status written);

}  // namespace qv
