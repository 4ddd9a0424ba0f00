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
  std::optional<Tile> tile;
  bool format = false;  // true for PNG, false for the raw form
  bool operator==(const RenderKey&) const = default;
};

struct RenderKeyHash {
  size_t operator()(const RenderKey& k) const;
};

using RenderBytes = std::shared_ptr<const std::vector<uint8_t>>;

struct RenderCacheEntry {
  RenderKey key;
  RenderBytes bytes;
  uint64_t last_used = 0;
};

struct RenderCache {
  std::unordered_map<RenderKey, RenderCacheEntry, RenderKeyHash> entries;
  uint64_t budget = 201'326'592;
  uint64_t total = 0;
  uint64_t tick = 0;
};

// Removes every entry of the document and lowers the byte total by their sizes.
void remove_document_renders(RenderCache& cache, uint32_t doc);

}  // namespace qv
