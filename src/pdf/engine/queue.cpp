/*
 * Keeps pending work in a plain vector guarded by one mutex: submitters append and wake a waiter,
 * and the taker scans the list for its next job. Position in the vector means nothing, because
 * removal moves the last job into the gap; age is read from `seq` alone. Withdrawal compacts the
 * same vector under the same lock.
 */
#include "pdf/engine/queue.h"

#include <algorithm>

namespace qv {

void submit_engine_job(EngineShared& queue, uint8_t priority, std::optional<uint64_t> ticket, EngineJobFn job) {
  {
    std::lock_guard lock(queue.mu);
    queue.next_seq += 1;
    queue.jobs.push_back(EngineJob{ticket, std::move(job), queue.next_seq, priority});
  }
  queue.cv.notify_one();
}

size_t pick_job(const std::vector<EngineJob>& jobs) {
  size_t best = 0;
  for (size_t i = 1; i < jobs.size(); ++i) {
    const auto& b = jobs[best];
    const auto& c = jobs[i];
    if (c.priority < b.priority) {
      best = i;
    } else if (c.priority == b.priority) {
      // With seq 5 and 9 queued in one class, 9 wins in classes 1 and 2, while 5 wins in the
      // others.
      bool newest_first = c.priority == 1 || c.priority == 2;
      if (newest_first ? c.seq > b.seq : c.seq < b.seq) best = i;
    }
  }
  return best;
}

EngineJob take_job(std::vector<EngineJob>& jobs, size_t index) {
  EngineJob out = std::move(jobs[index]);
  if (index + 1 != jobs.size()) jobs[index] = std::move(jobs.back());
  jobs.pop_back();
  return out;
}

EngineJob next_engine_job(EngineShared& queue) {
  std::unique_lock lock(queue.mu);
  // The predicate covers spurious wakeups and jobs queued before the wait, and guarantees pick_job
  // a non-empty list.
  queue.cv.wait(lock, [&] { return !queue.jobs.empty(); });
  return take_job(queue.jobs, pick_job(queue.jobs));
}

uint64_t withdraw_tickets(EngineShared& queue, std::span<const uint64_t> tickets) {
  std::vector<EngineJob> withdrawn;
  {
    std::lock_guard lock(queue.mu);
    // A job without a ticket always stays.
    auto keep = std::stable_partition(queue.jobs.begin(), queue.jobs.end(), [&](const EngineJob& j) {
      return !(j.ticket && std::find(tickets.begin(), tickets.end(), *j.ticket) != tickets.end());
    });
    withdrawn.assign(std::make_move_iterator(keep), std::make_move_iterator(queue.jobs.end()));
    queue.jobs.erase(keep, queue.jobs.end());
  }
  // Dropping the jobs closes their reply channels; that runs the callers'
  // continuations, which must not happen under the queue lock.
  return withdrawn.size();
}

}  // namespace qv
