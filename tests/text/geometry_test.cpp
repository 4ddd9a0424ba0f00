#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pdf/text/page_geometry.h"
#include "support/engine_support.h"
#include "support/mini_pdf.h"

namespace qv {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(TransformRectBounds, MapsAllFourCornersAndTakesTheirBounds) {
  Matrix flip{1, 0, 0, -1, 0, 792};
  EXPECT_EQ(transform_rect_bounds(flip, 72, 700, 144, 712), (Area{72, 80, 72, 12}));
  // A quarter turn: x runs along the user y axis.
  Matrix turn{0, 1, 1, 0, 0, 0};
  EXPECT_EQ(transform_rect_bounds(turn, 10, 20, 30, 60), (Area{20, 10, 40, 20}));
  // Corners given the other way round give the same bounds.
  EXPECT_EQ(transform_rect_bounds(flip, 144, 712, 72, 700), (Area{72, 80, 72, 12}));
}

TEST(TransformRectBounds, SkipsNaNCoordinates) {
  Matrix id{1, 0, 0, 1, 0, 0};
  EXPECT_EQ(transform_rect_bounds(id, kNaN, 1, 5, 3), (Area{5, 1, 0, 2}));
  Area all_nan = transform_rect_bounds(id, kNaN, kNaN, kNaN, kNaN);
  EXPECT_EQ(all_nan.x, kInf);
  EXPECT_EQ(all_nan.y, kInf);
  EXPECT_EQ(all_nan.w, -kInf);
}

TEST(UnionRect, EmptyGivesTheOtherAndTwoGiveTheirBounds) {
  Area a{10, 10, 5, 5};
  Area b{20, 0, 5, 30};
  EXPECT_EQ(union_rect(a, b), (Area{10, 0, 15, 30}));
  EXPECT_EQ(union_rect(Area{}, b), b);
  EXPECT_EQ(union_rect(Area{1, 2, -3, 4}, Area{9, 9, 0, 0}), (Area{9, 9, 0, 0}));  // q unchanged, whatever it is
  EXPECT_EQ(union_rect(a, Area{100, 100, 0, 7}), a);
  // A NaN size does not count as empty.
  Area nan_w{0, 0, kNaN, 1};
  EXPECT_TRUE(std::isnan(union_rect(nan_w, a).w) || union_rect(nan_w, a).x == 0);
}

std::vector<Area> line_boxes() {
  // "ab cd" on one line, then "ef" on the next; CR/LF and a generated space have the zero box.
  return {{0, 0, 5, 10},  {5, 0, 5, 10},  {10, 0, 3, 10}, {13, 0, 5, 10},  {18, 0, 5, 10},
          {0, 0, 0, 0},   {0, 0, 0, 0},   {0, 14, 5, 10}, {5, 14, 5, 10}};
}

TEST(CharRangesToRects, OneRectanglePerLineWithinARange) {
  auto boxes = line_boxes();
  std::vector<CharRange> one{{0, 5}};
  EXPECT_EQ(char_ranges_to_rects(boxes, one), (std::vector<Area>{{0, 0, 23, 10}}));
  // The same words as two ranges stay two rectangles even though they touch.
  std::vector<CharRange> two{{0, 2}, {3, 5}};
  EXPECT_EQ(char_ranges_to_rects(boxes, two), (std::vector<Area>{{0, 0, 10, 10}, {13, 0, 10, 10}}));
  // Across a line break: one rectangle per line; CR and LF are skipped.
  std::vector<CharRange> across{{3, 9}};
  EXPECT_EQ(char_ranges_to_rects(boxes, across), (std::vector<Area>{{13, 0, 10, 10}, {0, 14, 10, 10}}));
}

TEST(CharRangesToRects, EmptyReversedAndClampedRanges) {
  auto boxes = line_boxes();
  std::vector<CharRange> ranges{{5, 3}, {20, 30}, {7, 100}, {5, 7}};
  EXPECT_EQ(char_ranges_to_rects(boxes, ranges), (std::vector<Area>{{0, 14, 10, 10}}));
}

TEST(CharRangesToRects, LinesThatOverlapByHalfJoin) {
  std::vector<Area> boxes{{0, 0, 5, 10}, {0, 5, 5, 10}, {0, 30, 5, 10}};
  std::vector<CharRange> r{{0, 2}};
  EXPECT_EQ(char_ranges_to_rects(boxes, r), (std::vector<Area>{{0, 0, 5, 15}}));
  std::vector<Area> apart{{0, 0, 10, 10}, {20, 6, 10, 10}};
  EXPECT_EQ(char_ranges_to_rects(apart, r).size(), 2u);
}

TEST(CharRangesToRects, VerticalTextJoinsByColumn) {
  // Narrow glyphs stacked in one column, each below the previous without a gap.
  std::vector<Area> column{{0, 0, 10, 4}, {0, 4, 10, 4}, {0, 8, 10, 4}, {0, 40, 10, 4}};
  std::vector<CharRange> r{{0, 4}};
  EXPECT_EQ(char_ranges_to_rects(column, r), (std::vector<Area>{{0, 0, 10, 12}, {0, 40, 10, 4}}));
}

// The view matrix of each page rotation maps a user-space rectangle where the
// page shows it.
TEST(PageViewMatrix, FollowsThePageRotation) {
  test::TestEngine e;
  test::MiniPdf pdf;
  for (int rotate : {0, 90, 180, 270}) {
    test::PageSpec p;
    p.width = 200;
    p.height = 100;
    p.rotate = rotate;
    p.extra = " /CropBox [0 0 200 100]";
    pdf.add_page(p);
  }
  uint32_t id = e.open(pdf.build());
  const auto& doc = e.ctx.documents.at(id);
  // The rectangle x 10..30, y 80..90: 10 to 30 from the left and 10 to 20
  // from the top of the unrotated page. A quarter turn clockwise brings the
  // top edge to the right side, half a turn to the bottom, three quarters to the left.
  const Area expected[4] = {{10, 10, 20, 10}, {80, 10, 10, 20}, {170, 80, 20, 10}, {10, 170, 10, 20}};
  for (int i = 0; i < 4; ++i) {
    auto page = doc.pdf.load_page(i);
    ASSERT_TRUE(page);
    Matrix m = page_view_matrix(page.get());
    EXPECT_EQ(transform_rect_bounds(m, 10, 80, 30, 90), expected[i]) << "rotation " << i * 90;
  }
}

}  // namespace
}  // namespace qv
