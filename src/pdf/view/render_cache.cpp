/*
 * Hashes render keys for the cache's map, and drops one document's entries while keeping the byte
 * total in step.
 */
#include "pdf/view/render_cache.h"

#include <functional>

namespace qv {

size_t RenderKeyHash::operator()(const RenderKey& k) const {
  size_t h = std::hash<uint64_t>{}((uint64_t(k.doc) << 32) ^ k.page);
  auto mix = [&h](uint64_t v) { h ^= std::hash<uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(k.revision);
  mix(k.scale_milli);
  mix(k.format ? 1 : 0);
  if (k.tile) {
    // Narrowed to 32 bits first, so a negative y cannot sign-extend over x's half.
    mix((uint64_t(uint32_t(k.tile->x)) << 32) | uint32_t(k.tile->y));
    mix((uint64_t(uint32_t(k.tile->w)) << 32) | uint32_t(k.tile->h));
  }
  return h;
}

void remove_document_renders(RenderCache& cache, uint32_t doc) {
  for (auto it = cache.entries.begin(); it != cache.entries.end();) {
    if (it->first.doc == doc) {
      // Subtracted before the erase, which destroys the entry.
      cache.total -= it->second.bytes ? it->second.bytes->size() : 0;
      it = cache.entries.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qv
