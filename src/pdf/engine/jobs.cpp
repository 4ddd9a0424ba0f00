/*
 * Runs long jobs on detached threads and reports them as JSON events through a channel. Starting a
 * job registers an id and a shared cancel flag, and the worker hands both to the work inside its
 * context. Cancelling only raises that flag, so the work has to poll it and return "CANCELLED".
 * Progress and final events take the same path to JSON. The remaining helpers fetch a page count
 * from the engine, settle page lists and recode write errors.
 */
#include "pdf/engine/jobs.h"

#include <thread>

#include "pdf/engine/context.h"
#include "pdf/engine/engine.h"
#include "base/json.h"
#include "pdf/pdfium/library.h"

namespace qv {

JobRegistry& JobRegistry::instance() {
  static JobRegistry registry;
  return registry;
}

// Ids start at 1, since fetch_add answers the value before the addition. The flag is shared, so
// the worker's copy stays valid after the id has left the map.
std::pair<uint64_t, CancelFlagPtr> JobRegistry::register_job() {
  uint64_t id = next_job_id_.fetch_add(1) + 1;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  jobs_.emplace(id, flag);
  return {id, flag};
}

void JobRegistry::remove_job(uint64_t id) {
  std::lock_guard lock(mu_);
  jobs_.erase(id);
}

// True means only that the flag was raised while the job was registered; the work may still finish
// and report "done".
bool JobRegistry::cancel(uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return false;
  it->second->store(true);
  return true;
}

Json job_event_json(const JobEvent& event) {
  Json out = Json::object();
  if (auto* p = std::get_if<JobProgress>(&event)) {
    out["type"] = "progress";
    out["done"] = p->done;
    out["total"] = p->total;
  } else if (auto* d = std::get_if<JobDone>(&event)) {
    out["type"] = "done";
    if (d->export_result) {
      Json outputs = Json::array();
      for (const auto& o : d->export_result->outputs) outputs.push_back(o);
      out["outputs"] = std::move(outputs);
      out["state"] = d->export_result->state ? doc_state_to_json(*d->export_result->state) : Json(nullptr);
      out["skipped"] = d->export_result->skipped;
    } else {
      out["result"] = d->result ? *d->result : Json(nullptr);
    }
  } else if (auto* f = std::get_if<JobFailed>(&event)) {
    out["type"] = "failed";
    out["code"] = f->code;
  } else {
    out["type"] = "cancelled";
  }
  return out;
}

void write_job_event(const Channel& channel, const JobEvent& event) {
  if (channel.send) (void)channel.send(job_event_json(event));
}

void send_progress(const Channel& channel, uint32_t done, uint32_t total) {
  write_job_event(channel, JobProgress{done, total});
}

JobDone done_with_result(Json result) { return JobDone{std::nullopt, std::make_shared<Json>(std::move(result))}; }
JobDone done_with_export(ExportResult result) { return JobDone{std::move(result), nullptr}; }

Result<uint64_t> start_long_job(std::string_view thread_name, std::shared_ptr<EngineShared> engine, Channel channel,
                                std::function<JobOutcome(JobContext&)> work) {
  // Registered before the thread exists, so the id is already known to the registry when the
  // worker removes it, however quickly the work ends.
  auto [id, flag] = register_job();
  JobContext jc{id, flag, std::move(engine), std::move(channel)};
  try {
    std::thread worker([jc = std::move(jc), work = std::move(work), name = std::string(thread_name)]() mutable {
      set_thread_name(name);
      JobEvent final_event = JobCancelled{};
      try {
        JobOutcome outcome = work(jc);
        if (outcome) {
          final_event = std::move(*outcome);
        } else if (outcome.error().code == "CANCELLED") {
          final_event = JobCancelled{};
        } else {
          final_event = JobFailed{outcome.error().code};
        }
      } catch (...) {
        // An exception leaving a thread's function would terminate the process, so whatever the
        // work throws ends here as a failed job.
        final_event = JobFailed{"INTERNAL"};
      }
      remove_job(jc.id);
      // The job's working memory was freed into this thread's heap, whose
      // top the raised trim threshold would keep after the thread is gone.
      // Given back before the final event, so that whoever hears the job end
      // (and closes its document, or measures the process) finds it given
      // back rather than racing the thread for it.
      pdfium::give_back_thread_heap_top();
      write_job_event(jc.channel, final_event);
    });
    // Nobody joins the worker; its closure owns the context, the work and the name, so it can
    // outlast this call.
    worker.detach();
  } catch (...) {
    // Without a running worker nothing else would remove the id. The caller learns of this failure
    // from the returned error, not from an event.
    remove_job(id);
    return fail("INTERNAL");
  }
  return id;
}

void page_count_job(oneshot::Sender<Result<uint32_t>> reply, uint32_t doc, EngineContext& ctx) {
  auto found = find_document(ctx, doc);
  if (!found) {
    reply.send(std::unexpected(found.error()));
    return;
  }
  reply.send((*found)->page_count());
}

Result<uint32_t> engine_page_count(EngineShared& engine, uint32_t doc) {
  auto [tx, rx] = oneshot::channel<Result<uint32_t>>();
  submit_engine_job(engine, priority::kBackground, std::nullopt,
                    [tx = std::move(tx), doc](EngineContext& ctx) mutable { page_count_job(std::move(tx), doc, ctx); });
  auto answer = rx.recv();
  // No answer arrives when the queued job is destroyed unrun, because its sender goes with it.
  if (!answer) return fail("CANCELLED");
  return std::move(*answer);
}

Result<std::vector<uint32_t>> resolve_page_list(const std::optional<std::vector<uint32_t>>& requested,
                                                uint32_t page_count) {
  std::vector<uint32_t> out;
  if (!requested || requested->empty()) {
    out.reserve(page_count);
    for (uint32_t i = 0; i < page_count; ++i) out.push_back(i);
  } else {
    std::vector<bool> taken(page_count, false);
    for (uint32_t index : *requested) {
      // Checked before the index reaches `taken`, which has just page_count slots. With 3 pages, a
      // request of 2, 0, 2 gives 2, 0, while one holding 3 fails as a whole.
      if (index >= page_count) return fail("PAGE_OUT_OF_RANGE");
      if (taken[index]) continue;
      taken[index] = true;
      out.push_back(index);
    }
  }
  // Reached only for a document of no pages with no request: a non-empty request either fails
  // above or yields at least one page.
  if (out.empty()) return fail("NO_PAGES");
  return out;
}

Status write_output_file(Status written) {
  if (written) return {};
  return std::unexpected(app_error_with_message("WRITE_FAILED", std::move(written.error().message)));
}

}  // namespace qv
