#pragma once
// Independent pieces of one piece of work run side by side on a few threads
// started for the call.

#include <cstddef>
#include <functional>

namespace qv {

// Threads a call may use: the cores, at most `cap`, at least 1.
size_t parallel_workers(size_t cap);

// Calls `each(i)` once for every i in [0, count), on up to `workers` threads
// at once (the calling thread among them), in no set order, and returns once
// every call returned. Calls must not depend on one another's effects. When
// a call throws, the calls not yet started are skipped and the first
// exception is thrown here.
void parallel_for(size_t count, size_t workers, const std::function<void(size_t)>& each);

}  // namespace qv
