// The one matrix: composition order, applying it to points, and its inverse.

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

TEST(InvertMatrix, MapsBackOrRefusesAFlattenedPlane) {
  const Matrix regular[] = {kIdentityMatrix, {2, 0, 0, 3, 10, 20}, {0, 1, -1, 0, 5, 7}, {1, 0, 0, -1, 0, 792},
                            {0.5f, 0.25f, -0.25f, 0.5f, 100, -40}};
  for (const Matrix& m : regular) {
    const auto inverse = invert_matrix(m);
    ASSERT_TRUE(inverse);
    const MatrixPoint there = apply_matrix(m, 31, -17);
    const MatrixPoint back = apply_matrix(*inverse, there.x, there.y);
    EXPECT_NEAR(back.x, 31, 1e-3);
    EXPECT_NEAR(back.y, -17, 1e-3);
  }
  // Singular: a zero scale, parallel axes, a vanishing determinant.
  for (const Matrix& m : {Matrix{0, 0, 0, 1, 5, 5}, Matrix{1, 2, 2, 4, 0, 0}, Matrix{1e-5f, 0, 0, 1e-5f, 0, 0}}) {
    EXPECT_FALSE(invert_matrix(m));
  }
}

}  // namespace
}  // namespace qv
