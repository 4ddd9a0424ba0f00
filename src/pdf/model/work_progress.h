#pragma once
// What a long read or write of the whole document reports to the job that
// runs it: how far it has come, and whether it is to stop. Written so that
// the qpdf reader, compiled alone in an older C++ under some compilers, can
// include it.

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/held_files.h"

namespace qv::model {

struct WorkProgress {
  // Called now and then with the objects done so far and in all; may be empty.
  std::function<void(uint64_t done, uint64_t total)> report;
  // Set by the job's Cancel: the work stops at its next object and fails.
  const std::atomic<bool>* cancel = nullptr;

  bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
  // Reports every 256th object, and answers whether to stop.
  bool step(uint64_t done, uint64_t total) const {
    if ((done & 255) != 0) return false;
    if (report) report(done, total);
    return cancelled();
  }
};

// One more object of a long read or write of the whole document handled,
// `done` of `total`: the pages of mapped files read so far go back to the
// system now and then (base/held_files.h), and `progress`, where there is
// one, hears of it. Answers whether to stop.
inline bool object_handled(const WorkProgress* progress, uint64_t done, uint64_t total) {
  note_held_object_read();
  return progress && progress->step(done, total);
}

}  // namespace qv::model
