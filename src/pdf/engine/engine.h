#pragma once
// The managed engine state: the queue handle for submitters and the search
// registry. Created by setup_app together with the "pdf-engine" thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "pdf/engine/queue.h"

namespace qv {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct Engine {
  std::shared_ptr<EngineShared> shared;
  std::atomic<uint64_t> next_search_id{0};
  std::mutex searches_mu;
  std::unordered_map<uint64_t, CancelFlag> searches;
};

// The body of the "pdf-engine" thread: loads PDFium, then runs jobs forever.
[[noreturn]] void engine_main(std::optional<std::filesystem::path> resource_dir, std::shared_ptr<EngineShared> queue);

// Starts the detached "pdf-engine" thread; false when it cannot be created.
bool start_engine_thread(std::optional<std::filesystem::path> resource_dir, std::shared_ptr<EngineShared> queue);

// Names the calling thread (cut to the 15 bytes Linux keeps).
void set_thread_name(std::string_view name);

}  // namespace qv
