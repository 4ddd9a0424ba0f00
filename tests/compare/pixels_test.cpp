// The pixel difference of two renders: cells, boxes, visual changes, the
// overlay mask, and the final order of the changes.

#include <gtest/gtest.h>

#include "pdf/compare/compare_job.h"
#include "pdf/compare/overlay.h"
#include "pdf/compare/visual.h"
#include "pdf/view/rasterize.h"

namespace qv {
namespace {

BgraImage white(uint32_t w, uint32_t h) {
  BgraImage img;
  img.width = w;
  img.height = h;
  img.pixels.assign(size_t(w) * h * 4, 255);
  return img;
}

void set(BgraImage& img, uint32_t x, uint32_t y, uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255) {
  uint8_t* p = img.pixels.data() + (size_t(y) * img.width + x) * 4;
  p[0] = b;
  p[1] = g;
  p[2] = r;
  p[3] = a;
}

TEST(VisualDiff, Threshold) {
  BgraImage a = white(30, 30), b = white(30, 30);
  EXPECT_TRUE(diff_pixel_boxes(a, b).empty());
  set(b, 3, 3, 255, 255, 255 - 48);
  EXPECT_TRUE(diff_pixel_boxes(a, b).empty());
  set(b, 3, 3, 255, 255, 255, 0);  // alpha alone
  EXPECT_TRUE(diff_pixel_boxes(a, b).empty());
  set(b, 3, 3, 255, 255 - 49, 255);
  EXPECT_EQ(diff_pixel_boxes(a, b), (std::vector<PixelBox>{{0, 0, 6, 6}}));
}

TEST(VisualDiff, GroupsCellsThatTouchAtCorners) {
  BgraImage a = white(60, 60), b = white(60, 60);
  set(b, 0, 0, 0, 0, 0);   // cell (0, 0)
  set(b, 7, 7, 0, 0, 0);   // cell (1, 1): touches at a corner
  set(b, 30, 0, 0, 0, 0);  // cell (5, 0)
  set(b, 42, 0, 0, 0, 0);  // cell (7, 0): one cell apart from (5, 0)
  auto boxes = diff_pixel_boxes(a, b);
  EXPECT_EQ(boxes, (std::vector<PixelBox>{{0, 0, 12, 12}, {30, 0, 6, 6}, {42, 0, 6, 6}}));
}

TEST(VisualDiff, OnlyTheOverlapIsCompared) {
  BgraImage a = white(20, 20), b = white(32, 20);
  for (uint32_t x = 20; x < 32; ++x) set(b, x, 5, 0, 0, 0);  // outside a
  EXPECT_TRUE(diff_pixel_boxes(a, b).empty());
  set(b, 19, 19, 0, 0, 0);  // the last cell is clipped to 20
  EXPECT_EQ(diff_pixel_boxes(a, b), (std::vector<PixelBox>{{18, 18, 2, 2}}));
}

TEST(VisualChanges, MarginAndSize) {
  std::vector<Change> changes;
  Change text;
  text.id = 1;
  text.kind = "changed";
  text.page_a = 0;
  text.page_b = 0;
  text.rects_a = {Area{100, 100, 20, 10}};
  changes.push_back(text);
  uint32_t counter = 1;
  // 6 px cells are 8 pt; the text rectangle spans 100..120 × 100..110 pt.
  std::vector<PixelBox> boxes = {
      {69, 75, 6, 6},    // 92..100 pt wide, grown to 88..104: overlaps the text rectangle
      {60, 75, 6, 6},    // 80..88 pt, grown to 76..92: clear of 100
      {0, 0, 2, 2},      // 2.67 pt square: too small
      {300, 300, 6, 6},  // far away, 64 square points
  };
  append_visual_changes(boxes, 0, 0, counter, changes);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[1].kind, "visual");
  EXPECT_EQ(changes[1].id, 2u);
  EXPECT_EQ(changes[1].rects_a, (std::vector<Area>{Area{80, 100, 8, 8}}));
  EXPECT_EQ(changes[1].rects_b, changes[1].rects_a);
  EXPECT_EQ(changes[2].id, 3u);
  // A text change of another pair does not count.
  std::vector<Change> other = {text};
  other[0].page_b = 1;
  counter = 1;
  append_visual_changes({{69, 75, 6, 6}}, 0, 0, counter, other);
  EXPECT_EQ(other.size(), 2u);
}

TEST(VisualChanges, TouchingEdgesDoNotOverlap) {
  Change text;
  text.page_a = 0;
  text.page_b = 0;
  text.rects_b = {Area{92, 80, 10, 10}};  // starts exactly where the grown box ends
  std::vector<Change> changes = {text};
  uint32_t counter = 0;
  append_visual_changes({{60, 60, 6, 6}}, 0, 0, counter, changes);  // 80..88 pt, grown to 76..92
  EXPECT_EQ(changes.size(), 2u);
}

TEST(SortChanges, ByPageBThenPageAThenTop) {
  auto change = [](uint32_t id, std::optional<uint32_t> a, std::optional<uint32_t> b, float top) {
    Change c;
    c.id = id;
    c.page_a = a;
    c.page_b = b;
    c.rects_b = {Area{0, top, 1, 1}};
    return c;
  };
  std::vector<Change> changes = {change(1, 0, 1, 5), change(2, std::nullopt, 0, 0), change(3, 0, 1, 2),
                                 change(4, 0, 1, 2.05f), change(5, 0, 1, 2.01f)};
  sort_changes(changes);
  std::vector<uint32_t> ids;
  for (const auto& c : changes) ids.push_back(c.id);
  // Tops 2, 2.05 and 2.01 all give the key 20 and keep their creation order.
  EXPECT_EQ(ids, (std::vector<uint32_t>{2, 3, 4, 5, 1}));
}

TEST(Overlay, ScaleCheck) {
  for (float ok : {8.0f, 1.0f, 1e-40f}) EXPECT_TRUE(check_overlay_scale(ok)) << ok;
  for (float bad : {8.0001f, 0.0f, -0.0f, -1.0f, INFINITY, NAN}) {
    auto checked = check_overlay_scale(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().code, "INVALID_SCALE");
  }
}

TEST(Overlay, MaskInBPixelGrid) {
  BgraImage a = white(3, 2), b = white(4, 3);
  set(b, 0, 0, 255, 255, 255 - 48);  // 48: clear
  set(b, 1, 0, 255, 255, 255 - 49);  // 49: mark
  set(b, 3, 0, 249, 255, 255);       // outside a, not white: mark
  set(b, 3, 1, 250, 250, 250);       // outside a, white: clear
  auto mask = overlay_mask(a, b);
  ASSERT_EQ(mask.size(), 8u + 4 * 3 * 4);
  EXPECT_EQ(mask[0], 4);
  EXPECT_EQ(mask[4], 3);
  auto px = [&](int x, int y) {
    return std::vector<uint8_t>(mask.begin() + 8 + (y * 4 + x) * 4, mask.begin() + 12 + (y * 4 + x) * 4);
  };
  const std::vector<uint8_t> mark = {230, 0, 90, 140}, clear = {0, 0, 0, 0};
  EXPECT_EQ(px(0, 0), clear);
  EXPECT_EQ(px(1, 0), mark);
  EXPECT_EQ(px(3, 0), mark);
  EXPECT_EQ(px(3, 1), clear);
  EXPECT_EQ(px(2, 2), clear);  // row below a, white
}

}  // namespace
}  // namespace qv
