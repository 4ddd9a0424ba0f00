/*
 * Checks how the undo history numbers its revisions and trims old steps. Each test pushes labelled
 * content of a known size, then reads the undo list, so the labels show which steps went and the
 * sizes show why.
 */
#include <gtest/gtest.h>

#include "pdf/engine/content.h"
#include "pdf/engine/history.h"

namespace qv {
namespace {

ContentPtr bytes(size_t n) { return new_content(std::vector<uint8_t>(n, 1)); }

TEST(History, PushRecordsTheRevisionBeforeTheStepAndEmptiesRedo) {
  History h;
  push_history(h, "a", bytes(1));
  push_history(h, "b", bytes(1));
  ASSERT_EQ(h.undo.size(), 2u);
  EXPECT_EQ(h.undo[0].revision, 0u);
  EXPECT_EQ(h.undo[1].revision, 1u);
  EXPECT_EQ(h.revision, 2u);
  EXPECT_EQ(h.next_revision, 3u);
  EXPECT_TRUE(h.dirty());
  // Placed by hand, because pushing fills only the undo list; without an entry here the emptiness
  // check would prove nothing.
  h.redo.push_back(HistoryEntry{"x", bytes(1), 9});
  push_history(h, "c", bytes(1));
  EXPECT_TRUE(h.redo.empty());
}

TEST(History, TrimsTheOldestStepsToTheLimitsButNeverTheLastOne) {
  History steps;
  for (int i = 0; i < 101; ++i) push_history(steps, "s" + std::to_string(i), bytes(1));
  // 101 pushes against a limit of 100 drop just s0.
  EXPECT_EQ(steps.undo.size(), 100u);
  EXPECT_EQ(steps.undo.front().label, "s1");

  History size;
  size.max_bytes = 100;
  push_history(size, "a", bytes(60));
  push_history(size, "b", bytes(40));  // exactly the limit stays
  EXPECT_EQ(size.undo.size(), 2u);
  // 60 + 40 + 30 = 130 is over 100; dropping "a" leaves 70.
  push_history(size, "c", bytes(30));
  ASSERT_EQ(size.undo.size(), 2u);
  EXPECT_EQ(size.undo.front().label, "b");
  push_history(size, "huge", bytes(500));  // alone over the limit: kept
  ASSERT_EQ(size.undo.size(), 1u);
  EXPECT_EQ(size.undo.front().label, "huge");
}

TEST(History, TheByteLimitCountsSharedPiecesOnce) {
  History h;
  h.max_bytes = 100;
  const pdfium::FileBytes base = std::vector<uint8_t>(80, 1);
  // Each result shares the 80-byte piece of base and adds n bytes of its own. Counted separately,
  // the first three steps would come to 80 + 90 + 90 = 260.
  auto then = [&](size_t n) { return new_content(base.then(std::vector<uint8_t>(n, 1))); };
  push_history(h, "a", new_content(base));
  push_history(h, "b", then(10));
  push_history(h, "c", then(10));  // 80 + 10 + 10 = 100: all stay
  EXPECT_EQ(h.undo.size(), 3u);
  EXPECT_EQ(undo_bytes(h), 100u);
  // 101: dropping "a" frees nothing (the others hold its piece), dropping
  // "b" frees its own update.
  push_history(h, "d", then(1));
  ASSERT_EQ(h.undo.size(), 2u);
  EXPECT_EQ(h.undo.front().label, "c");
  EXPECT_EQ(undo_bytes(h), 91u);
}

}  // namespace
}  // namespace qv
