// Stamp placement: view frames, directions and placement matrices on pages
// of every rotation.

#include <gtest/gtest.h>

#include "pdf/geometry/placement.h"

namespace qv {
namespace {

PageBox box(int rotation) { return PageBox{0, 0, 612, 792, rotation}; }

TEST(StampPlacement, WorkedMatrices) {
  struct Case {
    int rotation;
    float x, y, angle;
    const char* matrix;
  } cases[] = {
      {0, 100, 50, 0, "1 0 0 1 100 742"},
      {0, 306, 396, 45, "0.7071 0.7071 -0.7071 0.7071 306 396"},
      {90, 100, 50, 0, "0 1 -1 0 50 100"},
      {0, 100, 50, 90, "0 1 -1 0 100 742"},
      {180, 100, 50, 0, "-1 0 0 -1 512 50"},
      {270, 100, 50, 0, "0 -1 1 0 562 692"},
      {0, 100, 50, 360, "1 0 0 1 100 742"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(placement_operands(rotated_placement_matrix(box(c.rotation), c.x, c.y, c.angle)), c.matrix)
        << c.rotation << " " << c.angle;
  }
}

TEST(StampPlacement, ViewFrameAndDirections) {
  const PageBox shifted{10, 20, 110, 220, 90};
  EXPECT_EQ(view_frame(shifted).width, 200);
  EXPECT_EQ(view_frame(shifted).height, 100);
  EXPECT_EQ(view_frame(PageBox{0, 0, 612, 792, 180}).width, 612);
  struct Case {
    int rotation;
    PdfPoint v;
  } cases[] = {{0, {3, -4}}, {90, {4, 3}}, {180, {-3, 4}}, {270, {-4, -3}}};
  for (const auto& c : cases) EXPECT_EQ(view_to_pdf_vector(box(c.rotation), 3, 4), c.v) << c.rotation;
  // The difference of two mapped points, with its rounding.
  const PdfPoint tiny = view_to_pdf_vector(box(0), 0, 0.0001f);
  EXPECT_EQ(tiny.y, (792.0f - 0.0001f) - 792.0f);
  // A page without extent still gives finite numbers.
  const PageBox empty{5, 5, 5, 5, 0};
  EXPECT_EQ(view_frame(empty).width, 0);
  EXPECT_EQ(placement_operands(rotated_placement_matrix(empty, 0, 0, 30)), "0.866 0.5 -0.5 0.866 5 5");
}

}  // namespace
}  // namespace qv
