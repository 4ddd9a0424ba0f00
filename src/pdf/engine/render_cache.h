#pragma once
// The byte-budgeted, least-recently-used cache of finished render answers,
// owned by the engine context. Keys carry the document's content revision,
// so an edit makes older images unreachable.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qv {

// A rectangle in output pixels of the whole rendered page, origin at the
// page's top-left corner.
struct Tile {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  bool operator==(const Tile&) const = default;
};

struct RenderKey {
  uint32_t doc = 0;
  uint64_t revision = 0;
  uint32_t page = 0;
  uint32_t scale_milli = 0;
  std::optional<Tile> tile;  // as requested, not clipped to the page
  bool format = false;       // true for PNG, false for the raw form
  bool operator==(const RenderKey&) const = default;
};

struct RenderKeyHash {
  size_t operator()(const RenderKey& k) const;
};

// Immutable, shared with the answers still being sent.
using RenderBytes = std::shared_ptr<const std::vector<uint8_t>>;

struct RenderCacheEntry {
  RenderKey key;
  RenderBytes bytes;
  uint64_t last_used = 0;
};

// 192 MiB of encoded answers.
inline constexpr uint64_t kRenderCacheBudget = 201'326'592;

struct RenderCache {
  std::unordered_map<RenderKey, RenderCacheEntry, RenderKeyHash> entries;
  uint64_t budget = kRenderCacheBudget;
  uint64_t total = 0;  // sum of the sizes of all entries
  uint64_t tick = 0;   // +1 on every lookup and every insertion
};

// round(scale × 1000), half away from zero, saturated to the u32 range (NaN gives 0).
uint32_t scale_milli(float scale);

// Counts a use; on a hit the entry becomes the most recently used and its
// bytes are answered (shared, not copied). Null on a miss.
RenderBytes lookup_render_cache(RenderCache& cache, const RenderKey& key);

// Stores an answer, evicting the least recently used entries until the
// total is within the budget again. An answer larger than the whole budget
// is not stored.
void insert_render_cache(RenderCache& cache, const RenderKey& key, RenderBytes bytes);

// Evicts the least recently used entries until an answer of `size` bytes
// would fit beside the rest; nothing when it could never fit.
void make_room_render_cache(RenderCache& cache, uint64_t size);

// Removes every entry of the document and lowers the byte total by their sizes.
void remove_document_renders(RenderCache& cache, uint32_t doc);

}  // namespace qv
