/*
 * Exercises the cache of rendered pages: how a scale becomes part of a key, when two keys are
 * equal, and how entries are stored, found, evicted and dropped. A tick that grows with lookups
 * and insertions orders entries by last use, and a byte total is held against a budget. Buffers
 * are shared pointers, so a caller and the cache can hold the same one.
 */
#include <gtest/gtest.h>

#include <limits>

#include "pdf/engine/render_cache.h"

namespace qv {
namespace {

RenderBytes bytes_of(size_t n, uint8_t fill = 0) { return std::make_shared<const std::vector<uint8_t>>(n, fill); }
// Keys made here differ only in page and document; the same arguments name the same entry.
RenderKey key(uint32_t page, uint32_t doc = 1) { return RenderKey{doc, 1, page, 1000, std::nullopt, false}; }

TEST(ScaleMilli, RoundsHalfAwayFromZeroAndSaturates) {
  EXPECT_EQ(scale_milli(1.0f), 1000u);
  // 1000.1 and 1000.4 both round to 1000, so scales this close share one entry.
  EXPECT_EQ(scale_milli(1.0001f), scale_milli(1.0004f));
  // 0.0015 × 1000 is 1.5, and the half goes up to 2.
  EXPECT_EQ(scale_milli(0.0015f), 2u);
  EXPECT_EQ(scale_milli(256.0f), 256000u);
  EXPECT_EQ(scale_milli(-1.0f), 0u);
  EXPECT_EQ(scale_milli(std::numeric_limits<float>::quiet_NaN()), 0u);
  // Too large for 32 bits, so it stops at the largest value instead of wrapping.
  EXPECT_EQ(scale_milli(1e30f), 4294967295u);
}

TEST(RenderKey, TilesTakePartOnlyWhenPresent) {
  RenderKey a = key(0);
  RenderKey b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(RenderKeyHash{}(a), RenderKeyHash{}(b));
  b.tile = Tile{0, 0, 10, 10};
  EXPECT_NE(a, b);
  RenderKey c = b;
  c.tile->w = 11;  // differs only beyond the page edge: still another key
  EXPECT_NE(b, c);
  RenderKey png = a;
  png.format = true;
  EXPECT_NE(a, png);
}

TEST(RenderCache, LookupCountsUsesAndAnswersTheSameBuffer) {
  RenderCache cache;
  EXPECT_EQ(lookup_render_cache(cache, key(0)), nullptr);
  // A miss moves the tick on too, so the insertion gets 2 and the hit below 3.
  EXPECT_EQ(cache.tick, 1u);
  auto b = bytes_of(10);
  insert_render_cache(cache, key(0), b);
  EXPECT_EQ(cache.tick, 2u);
  EXPECT_EQ(cache.total, 10u);
  EXPECT_EQ(lookup_render_cache(cache, key(0)).get(), b.get());
  EXPECT_EQ(cache.entries.at(key(0)).last_used, 3u);
}

TEST(RenderCache, EvictsLeastRecentlyUsedUntilTheBudgetHolds) {
  RenderCache cache;
  cache.budget = 100;
  insert_render_cache(cache, key(0), bytes_of(40));
  insert_render_cache(cache, key(1), bytes_of(40));
  ASSERT_TRUE(lookup_render_cache(cache, key(0)));  // page 0 is now more recent than page 1
  // 80 + 40 is over 100, so page 1, last used longest ago, leaves and 80 bytes remain.
  insert_render_cache(cache, key(2), bytes_of(40));
  EXPECT_TRUE(cache.entries.contains(key(0)));
  EXPECT_FALSE(cache.entries.contains(key(1)));
  EXPECT_EQ(cache.total, 80u);
  // Exactly the budget stays.
  insert_render_cache(cache, key(3), bytes_of(20));
  EXPECT_EQ(cache.total, 100u);
  EXPECT_EQ(cache.entries.size(), 3u);
  // One answer as large as the whole budget pushes out everything else.
  insert_render_cache(cache, key(4), bytes_of(100));
  EXPECT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.total, 100u);
  // Larger than the budget: not stored, nothing removed.
  insert_render_cache(cache, key(5), bytes_of(101));
  EXPECT_FALSE(cache.entries.contains(key(5)));
  EXPECT_TRUE(cache.entries.contains(key(4)));
}

TEST(RenderCache, MakingRoomEvictsWhatTheInsertionWouldHave) {
  RenderCache cache;
  cache.budget = 100;
  insert_render_cache(cache, key(0), bytes_of(40));
  insert_render_cache(cache, key(1), bytes_of(40));
  make_room_render_cache(cache, 20);  // 80 + 20 fits: nothing leaves
  EXPECT_EQ(cache.entries.size(), 2u);
  // 80 + 30 is over 100: page 0, the older, leaves although nothing is inserted.
  make_room_render_cache(cache, 30);
  EXPECT_FALSE(cache.entries.contains(key(0)));
  EXPECT_EQ(cache.total, 40u);
  make_room_render_cache(cache, 101);  // could never fit: nothing happens
  EXPECT_EQ(cache.total, 40u);
  // Room for the whole budget can be had only by emptying the cache.
  make_room_render_cache(cache, 100);
  EXPECT_TRUE(cache.entries.empty());
  EXPECT_EQ(cache.total, 0u);
}

TEST(RenderCache, ReplacingAnEntryCountsOnlyItsNewSize) {
  RenderCache cache;
  insert_render_cache(cache, key(0), bytes_of(30));
  insert_render_cache(cache, key(0), bytes_of(50));
  EXPECT_EQ(cache.entries.size(), 1u);
  // The 30 bytes replaced are taken off the total, or it would stand at 80 and cause evictions too
  // early.
  EXPECT_EQ(cache.total, 50u);
}

TEST(RenderCache, RemoveDocumentRendersDropsOnlyThatDocument) {
  RenderCache cache;
  insert_render_cache(cache, key(0, 1), bytes_of(10));
  insert_render_cache(cache, key(1, 1), bytes_of(20));
  insert_render_cache(cache, key(0, 2), bytes_of(5));
  // Removal is not a use: the tick must stay as it is.
  uint64_t tick = cache.tick;
  remove_document_renders(cache, 1);
  EXPECT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.total, 5u);
  EXPECT_EQ(cache.tick, tick);
  // A second removal finds nothing and must not subtract the bytes again.
  remove_document_renders(cache, 1);
  EXPECT_EQ(cache.total, 5u);
}

TEST(RenderCache, AnAnswerOutlivesItsEntry) {
  RenderCache cache;
  cache.budget = 10;
  auto first = bytes_of(10, 7);
  insert_render_cache(cache, key(0), first);
  insert_render_cache(cache, key(1), bytes_of(10));
  EXPECT_FALSE(cache.entries.contains(key(0)));
  // Eviction gave up the cache's reference, leaving the test as sole owner of bytes that are still
  // intact.
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ((*first)[9], 7);
}

}  // namespace
}  // namespace qv
