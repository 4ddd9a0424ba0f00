// The one matrix: composition order and applying it to points.

#include <gtest/gtest.h>

#include "base/matrix.h"

namespace qv {
namespace {

TEST(ConcatMatrix, OrderMatters) {
  EXPECT_EQ(concat_matrix({2, 0, 0, 2, 0, 0}, {1, 0, 0, 1, 10, 20}), (Matrix{2, 0, 0, 2, 10, 20}));
  EXPECT_EQ(concat_matrix({1, 0, 0, 1, 10, 20}, {2, 0, 0, 2, 0, 0}), (Matrix{2, 0, 0, 2, 20, 40}));
  EXPECT_EQ(concat_matrix({0, 1, -1, 0, 0, 0}, kIdentityMatrix), (Matrix{0, 1, -1, 0, 0, 0}));
}

TEST(ApplyMatrix, MapsPointsAsContentDoes) {
  struct Case {
    Matrix m;
    float x, y;
    float out_x, out_y;
  };
  const Case cases[] = {
      {kIdentityMatrix, 3, 4, 3, 4},
      {{2, 0, 0, 3, 10, 20}, 1, 1, 12, 23},   // scale, then move
      {{0, 1, -1, 0, 0, 0}, 1, 0, 0, 1},      // a quarter turn
      {{1, 0, 0, -1, 0, 792}, 72, 700, 72, 92},  // the page flip
  };
  for (const auto& c : cases) {
    const MatrixPoint p = apply_matrix(c.m, c.x, c.y);
    EXPECT_FLOAT_EQ(p.x, c.out_x);
    EXPECT_FLOAT_EQ(p.y, c.out_y);
  }
}

}  // namespace
}  // namespace qv
