#pragma once
// Incremental search: a registered search runs on the engine thread in
// turns of at most 6 pages, each turn a background job (class 3) that
// reports its pages' hits and its progress on the caller's event channel
// and queues the next turn, until every page is scanned or 10,000 hits are
// found. Cancelling stops it at its next turn without another event.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "pdf/engine/channel.h"
#include "pdf/engine/engine.h"
#include "base/json_fwd.h"
#include "pdf/search/find.h"

namespace qv {

struct EngineContext;

inline constexpr uint32_t kSearchPagesPerTurn = 6;
inline constexpr uint64_t kSearchHitLimit = 10'000;
// The registry is pruned of ended searches when it holds more than this.
inline constexpr size_t kSearchRegistryPruneAbove = 64;

struct SearchOptions {
  bool match_case = false;
  bool whole_word = false;
};

struct SearchTask {
  std::string query;
  CancelFlag cancel;
  Channel channel;
  uint64_t total = 0;
  uint32_t doc = 0;
  uint32_t from_page = 0;
  uint32_t done = 0;
  bool match_case = false;
  bool whole_word = false;
  std::shared_ptr<EngineShared> engine;
};

struct SearchHitsEvent {
  uint32_t page = 0;
  std::vector<SearchHit> hits;
};
struct SearchProgressEvent {
  uint32_t done = 0;
  uint32_t total = 0;
};
struct SearchDoneEvent {
  uint64_t total_hits = 0;
  bool truncated = false;
};
struct SearchFailedEvent {
  std::string code;
};
// A page whose text could not be read (a page refused as too complex, one
// PDFium cannot load): it was not searched, so its having no hits says
// nothing. The code is the error's.
struct SearchSkippedEvent {
  uint32_t page = 0;
  std::string code;
};
using SearchEvent =
    std::variant<SearchHitsEvent, SearchProgressEvent, SearchDoneEvent, SearchFailedEvent, SearchSkippedEvent>;

Json search_event_to_json(const SearchEvent& event);
// Sends the event; a failed send is ignored.
void write_search_event(const Channel& channel, const SearchEvent& event);

// Registers a search and queues its first turn; answers the search id.
uint64_t start_search(Engine& engine, uint32_t doc, std::string query, SearchOptions options, uint32_t from_page,
                      Channel channel);
// Queues a turn of the task at class 3.
void resubmit_search(const std::shared_ptr<EngineShared>& queue, SearchTask task);
// One turn.
void search_slice(SearchTask task, EngineContext& ctx);
// Removes the search from the registry and sets its cancel flag.
void cancel_search(Engine& engine, uint64_t id);

}  // namespace qv
