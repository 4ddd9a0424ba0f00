/*
 * Runs a text search over a document in short turns and reports what it finds as JSON events.
 * start_search registers a cancel flag under a new id and queues a SearchTask; search_slice scans
 * a few pages, then hands the task on through resubmit_search until the pages or the hit limit are
 * used up. The counters travel inside the task, which is moved from turn to turn. Registry and
 * task share the cancel flag, and the registry map is touched under searches_mu.
 */
#include "pdf/search/search.h"

#include "pdf/engine/context.h"
#include "base/json.h"
#include "pdf/text/page_text.h"

namespace qv {

Json search_event_to_json(const SearchEvent& event) {
  Json out = Json::object();
  std::visit(
      [&out](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, SearchHitsEvent>) {
          out["type"] = "hits";
          out["page"] = e.page;
          Json hits = Json::array();
          for (const auto& h : e.hits) hits.push_back(search_hit_to_json(h));
          out["hits"] = std::move(hits);
        } else if constexpr (std::is_same_v<E, SearchProgressEvent>) {
          out["type"] = "progress";
          out["done"] = e.done;
          out["total"] = e.total;
        } else if constexpr (std::is_same_v<E, SearchDoneEvent>) {
          out["type"] = "done";
          out["totalHits"] = e.total_hits;
          out["truncated"] = e.truncated;
        } else if constexpr (std::is_same_v<E, SearchSkippedEvent>) {
          out["type"] = "skipped";
          out["page"] = e.page;
          out["code"] = e.code;
        } else {
          // Takes whatever the tests above did not match, which is SearchFailedEvent; a new event
          // type with a code member would also come out as "failed" unless it gets its own branch.
          out["type"] = "failed";
          out["code"] = e.code;
        }
      },
      event);
  return out;
}

void write_search_event(const Channel& channel, const SearchEvent& event) {
  if (!channel.send) return;
  try {
    (void)channel.send(search_event_to_json(event));
  } catch (...) {
    // An event the channel cannot deliver is dropped; the search runs on.
  }
}

uint64_t start_search(Engine& engine, uint32_t doc, std::string query, SearchOptions options, uint32_t from_page,
                      Channel channel) {
  uint64_t id = engine.next_search_id.fetch_add(1) + 1;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(engine.searches_mu);
    // A search that runs to its end leaves its entry behind, so ended ones are swept here: at 64
    // entries nothing happens, at 65 they go.
    if (engine.searches.size() > kSearchRegistryPruneAbove) {
      std::erase_if(engine.searches, [](const auto& entry) {
        // Set, or held by nobody but the registry: that search has ended.
        return entry.second->load() || entry.second.use_count() == 1;
      });
    }
    engine.searches[id] = flag;
  }
  SearchTask task;
  task.query = std::move(query);
  task.cancel = std::move(flag);
  task.channel = std::move(channel);
  task.doc = doc;
  task.from_page = from_page;
  task.match_case = options.match_case;
  task.whole_word = options.whole_word;
  // search_slice gets only an EngineContext, so the task itself carries the queue for its next
  // turn.
  task.engine = engine.shared;
  resubmit_search(engine.shared, std::move(task));
  return id;
}

void resubmit_search(const std::shared_ptr<EngineShared>& queue, SearchTask task) {
  submit_engine_job(*queue, priority::kBackground, std::nullopt,
                    [task = std::move(task)](EngineContext& ctx) mutable { search_slice(std::move(task), ctx); });
}

void search_slice(SearchTask task, EngineContext& ctx) {
  // The flag is read once per turn, so a turn already under way still finishes its pages and sends
  // their events.
  if (task.cancel && task.cancel->load()) return;
  auto found = find_document(ctx, task.doc);
  if (!found) {
    write_search_event(task.channel, SearchFailedEvent{found.error().code});
    return;
  }
  uint32_t count = (*found)->page_count();
  for (uint32_t step = 0; step < kSearchPagesPerTurn; ++step) {
    if (task.done >= count) break;
    // Scanning starts at from_page and wraps round: with 10 pages and from_page 8 the order is 8,
    // 9, 0, 1 and so on. The sum is made in 64 bits so that it cannot overflow, and a count of 0
    // has already left the loop above.
    uint32_t page = static_cast<uint32_t>((uint64_t(task.from_page) + task.done) % count);
    auto text = page_text(ctx, task.doc, page);
    if (text) {
      auto hits = find_in_page_text(**text, page, task.query, task.match_case, task.whole_word);
      if (!hits.empty()) {
        task.total += hits.size();
        write_search_event(task.channel, SearchHitsEvent{page, std::move(hits)});
      }
    } else if (text.error().code == "DOCUMENT_NOT_FOUND") {
      write_search_event(task.channel, SearchFailedEvent{text.error().code});
      return;
    } else {
      // Any other failure skips the page (it still counts as scanned), and
      // says so: the reader must not take it for a page without the words.
      write_search_event(task.channel, SearchSkippedEvent{page, text.error().code});
    }
    task.done += 1;
    // Tested between pages, so a page's hits are sent whole and the total can pass the limit:
    // 9,990 plus 30 hits ends at 10,020.
    if (task.total >= kSearchHitLimit) break;
  }
  write_search_event(task.channel, SearchProgressEvent{task.done, count});
  if (task.done < count && task.total < kSearchHitLimit) {
    // Copied first because resubmit_search takes the queue by reference; a reference to
    // task.engine would be left null once the task is moved.
    auto queue = task.engine;
    resubmit_search(queue, std::move(task));
    return;
  }
  write_search_event(task.channel, SearchDoneEvent{task.total, task.total >= kSearchHitLimit});
}

void cancel_search(Engine& engine, uint64_t id) {
  std::lock_guard lock(engine.searches_mu);
  auto it = engine.searches.find(id);
  if (it == engine.searches.end()) return;
  // The task holds its own reference to the flag, so it still sees the value after the entry is
  // erased.
  it->second->store(true);
  engine.searches.erase(it);
}

}  // namespace qv
