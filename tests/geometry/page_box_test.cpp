// Page boxes read from the objects, and the mapping from view coordinates
// into PDF user space for each rotation.

#include <gtest/gtest.h>

#include <cmath>

#include "pdf/geometry/page_box.h"

namespace qv {
namespace {

using model::Array;
using model::Dictionary;
using model::Object;
using model::ObjectModel;

// Takes items of any kind and number, so a test can build a malformed array: three items, a
// string, or references.
Object box(std::initializer_list<Object> items) { return Object(Array{items}); }
Object box4(float a, float b, float c, float d) {
  return box({Object::real(a), Object::real(b), Object::real(c), Object::real(d)});
}

// Page 3 under /Pages 2; each dictionary gets the entries given.
ObjectModel page_under_root(Dictionary page, Dictionary root = {}) {
  // The given entries go in first and /Type and /Parent are set after them. Nothing links down
  // from node 2, so an inherited value can be found only by climbing from page 3 through /Parent.
  ObjectModel model;
  root.set("Type", Object::name("Pages"));
  page.set("Type", Object::name("Page"));
  page.set("Parent", Object::reference(2));
  model.set_object({2, 0}, Object(std::move(root)));
  model.set_object({3, 0}, Object(std::move(page)));
  return model;
}

TEST(PageBox, DefaultsAndNormalisation) {
  EXPECT_EQ(page_box(page_under_root({}), {3, 0}), (PageBox{0, 0, 612, 792, 0}));
  // Corners given top first come back ordered, lower edge 0 and upper edge 792.
  EXPECT_EQ(page_box(page_under_root({{"MediaBox", box4(0, 792, 612, 0)}}), {3, 0}), (PageBox{0, 0, 612, 792, 0}));
  // Three numbers make no box, so the default replaces the whole array rather than just the absent
  // fourth edge.
  EXPECT_EQ(page_box(page_under_root({{"MediaBox", box({Object::integer(0), Object::integer(0), Object::integer(612)})}}),
                     {3, 0}),
            (PageBox{0, 0, 612, 792, 0}));
  // A non-number item counts as 0.
  EXPECT_EQ(page_box(page_under_root({{"MediaBox", box({Object::string("x"), Object::integer(10), Object::integer(100),
                                                          Object::integer(200)})}}),
                     {3, 0}),
            (PageBox{0, 10, 100, 200, 0}));
  // A box through a reference, items through references.
  ObjectModel model = page_under_root({{"MediaBox", Object::reference(9)}});
  // Two hops: /MediaBox leads to object 9, whose second item leads to the integer 5 in object 10,
  // which becomes the lower edge.
  model.set_object({9, 0}, box({Object::integer(0), Object::reference(10), Object::integer(100), Object::integer(50)}));
  model.set_object({10, 0}, Object::integer(5));
  EXPECT_EQ(page_box(model, {3, 0}), (PageBox{0, 5, 100, 50, 0}));
  // A page number the model does not hold gives the default box, not a failure.
  EXPECT_EQ(page_box(model, {42, 0}), (PageBox{0, 0, 612, 792, 0}));
}

TEST(PageBox, CropBoxCutsTheMediaBox) {
  // Each edge takes the tighter box: left max(0, -10) = 0, bottom max(0, 50) = 50, right min(612,
  // 700) = 612, top min(792, 700) = 700.
  EXPECT_EQ(page_box(page_under_root({{"MediaBox", box4(0, 0, 612, 792)}, {"CropBox", box4(-10, 50, 700, 700)}}), {3, 0}),
            (PageBox{0, 50, 612, 700, 0}));
  // Entirely outside: nothing corrects the empty result.
  PageBox outside =
      page_box(page_under_root({{"MediaBox", box4(0, 0, 100, 100)}, {"CropBox", box4(200, 200, 300, 300)}}), {3, 0});
  // The cut gives x0 = max(0, 200) = 200 and x1 = min(100, 300) = 100, so callers must expect
  // reversed edges.
  EXPECT_LT(outside.x1, outside.x0);
  EXPECT_LT(outside.y1, outside.y0);
  // Inherited from the root.
  EXPECT_EQ(page_box(page_under_root({}, {{"MediaBox", box4(0, 0, 400, 300)}, {"CropBox", box4(10, 10, 390, 290)}}), {3, 0}),
            (PageBox{10, 10, 390, 290, 0}));
}

TEST(PageBox, Rotation) {
  // Reals lose their fraction toward zero, then angles drop to the quarter turn below: 89.9
  // becomes 89, then 0, and -180.5 becomes -180, then 180. The 90 expected for 1e20 agrees with
  // clamping to 2147483647, which leaves 127 after whole turns.
  const std::pair<Object, int32_t> cases[] = {
      {Object::integer(90), 90},   {Object::integer(-90), 270}, {Object::integer(45), 0},
      {Object::integer(135), 90},  {Object::integer(450), 90},  {Object::real(89.9f), 0},
      {Object::real(-180.5f), 180}, {Object::string("90"), 0},   {Object::integer(360), 0},
      {Object::real(NAN), 0},      {Object::real(1e20f), 90},  {Object::integer(270), 270},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(page_box(page_under_root({{"Rotate", value}}), {3, 0}).rotation, expected);
  }
  // Inherited from the root, and a page's own value wins.
  EXPECT_EQ(page_box(page_under_root({}, {{"Rotate", Object::integer(270)}}), {3, 0}).rotation, 270);
  // An explicit 0 still counts as present, so it must stop the climb to the parent's 270.
  EXPECT_EQ(page_box(page_under_root({{"Rotate", Object::integer(0)}}, {{"Rotate", Object::integer(270)}}), {3, 0}).rotation, 0);
}

TEST(ViewMapping, PointsForEveryRotation) {
  const PageBox letter{0, 0, 612, 792, 0};
  EXPECT_EQ(view_to_pdf_point(letter, 0, 0), (PdfPoint{0, 792}));
  struct Case {
    int32_t rotation;
    PdfPoint expected;
  };
  // With view point (10, 20): 0 gives (10, 792 - 20), 90 swaps the coordinates, 180 gives (612 -
  // 10, 20), and 270 gives (612 - 20, 792 - 10).
  for (const Case& c : {Case{0, {10, 772}}, Case{90, {20, 10}}, Case{180, {602, 20}}, Case{270, {592, 782}}}) {
    PageBox turned = letter;
    turned.rotation = c.rotation;
    EXPECT_EQ(view_to_pdf_point(turned, 10, 20), c.expected) << c.rotation;
  }
  // The table read with an offset box: every corner lands inside it.
  const PageBox offset{100, 200, 400, 600, 0};
  // The box is 300 by 400 with a non-zero origin, so a formula that forgets x0 or y0 falls outside
  // the bounds. Quarter turns swap the view's width and height.
  for (int32_t rotation : {0, 90, 180, 270}) {
    PageBox turned = offset;
    turned.rotation = rotation;
    const bool swapped = rotation == 90 || rotation == 270;
    const float w = swapped ? 400 : 300, h = swapped ? 300 : 400;
    for (auto [x, y] : {std::pair{0.0f, 0.0f}, {w, 0.0f}, {0.0f, h}, {w, h}}) {
      PdfPoint p = view_to_pdf_point(turned, x, y);
      EXPECT_GE(p.x, 100);
      EXPECT_LE(p.x, 400);
      EXPECT_GE(p.y, 200);
      EXPECT_LE(p.y, 600);
    }
  }
  // Any other rotation value maps as 0.
  PageBox odd = letter;
  odd.rotation = 45;
  EXPECT_EQ(view_to_pdf_point(odd, 10, 20), (PdfPoint{10, 772}));
}

TEST(ViewMapping, Rectangles) {
  const PageBox letter{0, 0, 612, 792, 0};
  // View y runs downward: the top edge is 792 - 72 = 720 and the bottom 792 - (72 + 36) = 684.
  EXPECT_EQ(view_rect_to_pdf(letter, Area{72, 72, 144, 36}), (PdfEdges{72, 684, 216, 720}));
  // A negative size still gives a well-ordered rectangle.
  EXPECT_EQ(view_rect_to_pdf(letter, Area{216, 108, -144, -36}), (PdfEdges{72, 684, 216, 720}));
  PageBox turned = letter;
  turned.rotation = 90;
  // Opposite view corners (10, 20) and (40, 60) swap to (20, 10) and (60, 40).
  EXPECT_EQ(view_rect_to_pdf(turned, Area{10, 20, 30, 40}), (PdfEdges{20, 10, 60, 40}));
  turned.rotation = 180;
  EXPECT_EQ(view_rect_to_pdf(turned, Area{10, 20, 30, 40}), (PdfEdges{572, 20, 602, 60}));
  turned.rotation = 270;
  // Both axes flip here, so the corners must be reordered: x runs from 612 - 60 to 612 - 20, y
  // from 792 - 40 to 792 - 10.
  EXPECT_EQ(view_rect_to_pdf(turned, Area{10, 20, 30, 40}), (PdfEdges{552, 752, 592, 782}));
}

}  // namespace
}  // namespace qv
