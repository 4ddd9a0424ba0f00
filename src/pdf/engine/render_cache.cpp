/*
 * Tracks recency with a `tick` counter stamped on entries, and keeps `total` in step with the
 * bytes stored on each insertion, eviction and removal. Eviction scans the map for the smallest
 * stamp, one pass per entry dropped. No lock is taken here, so calls on one cache must not
 * overlap.
 */
#include "pdf/engine/render_cache.h"

#include <cmath>
#include <functional>

namespace qv {

size_t RenderKeyHash::operator()(const RenderKey& k) const {
  size_t h = std::hash<uint64_t>{}((uint64_t(k.doc) << 32) ^ k.page);
  auto mix = [&h](uint64_t v) { h ^= std::hash<uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(k.revision);
  mix(k.scale_milli);
  mix(k.format ? 1 : 0);
  if (k.tile) {
    // The uint32_t step stops a negative y from sign-extending over the half that holds x.
    mix((uint64_t(uint32_t(k.tile->x)) << 32) | uint32_t(k.tile->y));
    mix((uint64_t(uint32_t(k.tile->w)) << 32) | uint32_t(k.tile->h));
  }
  return h;
}

uint32_t scale_milli(float scale) {
  float v = std::round(scale * 1000.0f);
  if (!(v > 0)) return 0;  // NaN, zero and negatives
  // As a float this limit rounds up to 2^32, so whatever passes below it fits the cast.
  if (v >= 4294967295.0f) return 4294967295u;
  return static_cast<uint32_t>(v);
}

RenderBytes lookup_render_cache(RenderCache& cache, const RenderKey& key) {
  cache.tick += 1;
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return nullptr;
  it->second.last_used = cache.tick;
  return it->second.bytes;
}

namespace {

void evict_until(RenderCache& cache, uint64_t limit) {
  while (cache.total > limit && !cache.entries.empty()) {
    auto oldest = cache.entries.begin();
    for (auto e = cache.entries.begin(); e != cache.entries.end(); ++e) {
      if (e->second.last_used < oldest->second.last_used) oldest = e;
    }
    cache.total -= oldest->second.bytes ? oldest->second.bytes->size() : 0;
    // Drops only the cache's reference; an answer still holding the bytes keeps them alive.
    cache.entries.erase(oldest);
  }
}

}  // namespace

void make_room_render_cache(RenderCache& cache, uint64_t size) {
  // Also keeps the unsigned subtraction below from wrapping. With budget 100 and size 30, entries
  // go until the total is at most 70.
  if (size > cache.budget) return;
  evict_until(cache, cache.budget - size);
}

void insert_render_cache(RenderCache& cache, const RenderKey& key, RenderBytes bytes) {
  if (!bytes) return;
  uint64_t size = bytes->size();
  if (size > cache.budget) return;
  cache.tick += 1;
  auto [it, added] = cache.entries.try_emplace(key);
  // Replacing 40 bytes with 60 at total 100 goes to 60, then 120; skipping this would count the
  // old bytes forever.
  if (!added) cache.total -= it->second.bytes ? it->second.bytes->size() : 0;
  it->second.key = key;
  it->second.bytes = std::move(bytes);
  it->second.last_used = cache.tick;
  cache.total += size;
  // The entry just stored has the newest tick and is never the one removed.
  evict_until(cache, cache.budget);
}

void remove_document_renders(RenderCache& cache, uint32_t doc) {
  uint64_t removed = 0;
  for (auto it = cache.entries.begin(); it != cache.entries.end();) {
    if (it->first.doc == doc) {
      removed += it->second.bytes ? it->second.bytes->size() : 0;
      it = cache.entries.erase(it);
    } else {
      ++it;
    }
  }
  cache.total -= removed;
}

}  // namespace qv
