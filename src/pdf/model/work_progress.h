#pragma once
// What a long read or write of the whole document reports to the job that
// runs it: how far it has come, and whether it is to stop. Written so that
// the qpdf reader, compiled alone in an older C++ under some compilers, can
// include it.

#include <atomic>
#include <cstdint>
#include <functional>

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

}  // namespace qv::model
