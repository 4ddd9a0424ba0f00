/*
 * Makes a resource name from a prefix, the clock and a process-wide counter that is atomic, so
 * concurrent callers need no lock.
 */
#include "pdf/model/resource_name.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace qv::model {

namespace {
std::atomic<uint64_t> g_resource_counter{0};
}

std::string unique_resource_name(std::string_view prefix) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const uint64_t t = nanos < 0 ? 0 : static_cast<uint64_t>(nanos) % (uint64_t{1} << 24);
  const uint64_t k = g_resource_counter.fetch_add(1, std::memory_order_relaxed);
  char buf[64];
  // With prefix "F", t = 255 and k = 7 the result is "Fff7".
  std::snprintf(buf, sizeof buf, "%llx%llu", static_cast<unsigned long long>(t), static_cast<unsigned long long>(k));
  return std::string(prefix) + buf;
}

}  // namespace qv::model
