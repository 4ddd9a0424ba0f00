// Cutting painted paths at the redaction boxes, judged by sampling: the
// fill's region and the stroke's centre line are compared, point by point,
// before and after the cut.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "pdf/model/content.h"
#include "pdf/redact/scrub/path_cut.h"

namespace qv::test {
namespace {

using Poly = std::vector<std::array<double, 2>>;

// Cuts painted paths at rectangles with cut_path and checks the pieces by sampling points, since
// the cut may split the outline in ways that make operators hard to compare. ops_of parses path
// text and flatten turns the operations into polylines under the same matrix, before and after the
// cut. Fills are then compared through the winding number on a grid, strokes through the distance
// between sampled points and the other set of lines. Small margins keep points near box edges and
// outlines from deciding a result.
std::vector<model::Operation> ops_of(const std::string& text) {
  auto parsed = model::parse_content(std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_TRUE(parsed.has_value());
  return parsed ? parsed->operations : std::vector<model::Operation>{};
}

// An operand that is not a number reads as 0.
double num(const model::Object& o) { return o.as_number().value_or(0); }

// The subpaths as polylines in default user space, curves in 256 steps.
std::vector<Poly> flatten(const std::vector<model::Operation>& ops, const Matrix& m) {
  std::vector<Poly> out;
  // The matrix is in PDF order: x' = a x + c y + e and y' = b x + d y + f.
  auto map = [&](double x, double y) {
    return std::array<double, 2>{m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
  };
  double cx = 0, cy = 0;
  for (const auto& op : ops) {
    const auto& v = op.operands;
    if (op.op == "m") {
      cx = num(v[0]), cy = num(v[1]);
      out.push_back({map(cx, cy)});
    } else if (op.op == "l") {
      cx = num(v[0]), cy = num(v[1]);
      // Needs an earlier "m" or "re" to have opened a polyline; back() on an empty vector is
      // undefined.
      out.back().push_back(map(cx, cy));
    } else if (op.op == "c") {
      const double x0 = cx, y0 = cy;
      for (int i = 1; i <= 256; ++i) {
        const double t = i / 256.0, u = 1 - t;
        const double x = u * u * u * x0 + 3 * u * u * t * num(v[0]) + 3 * u * t * t * num(v[2]) + t * t * t * num(v[4]);
        const double y = u * u * u * y0 + 3 * u * u * t * num(v[1]) + 3 * u * t * t * num(v[3]) + t * t * t * num(v[5]);
        out.back().push_back(map(x, y));
      }
      cx = num(v[4]), cy = num(v[5]);
    } else if (op.op == "re") {
      const double x = num(v[0]), y = num(v[1]), w = num(v[2]), h = num(v[3]);
      // The first corner is not repeated, and "h" adds no point either: winding() joins the last
      // point to the first itself, but distance_to() does not.
      out.push_back({map(x, y), map(x + w, y), map(x + w, y + h), map(x, y + h)});
    }
  }
  return out;
}

// Counts the edges that cross a ray going right from the point, +1 for an upward edge and -1 for a
// downward one. An end exactly at py counts as below, so a vertex shared by two rising edges is
// counted once and level edges are skipped.
int winding(const std::vector<Poly>& polys, double px, double py) {
  int w = 0;
  for (const Poly& p : polys) {
    for (size_t i = 0; i < p.size(); ++i) {
      const auto& a = p[i];
      const auto& b = p[(i + 1) % p.size()];
      if ((a[1] <= py) != (b[1] <= py)) {
        const double x = a[0] + (py - a[1]) / (b[1] - a[1]) * (b[0] - a[0]);
        if (x > px) w += b[1] > a[1] ? 1 : -1;
      }
    }
  }
  return w;
}

bool filled(const std::vector<Poly>& polys, double x, double y, bool even_odd) {
  const int w = winding(polys, x, y);
  // Inside the ring's inner rectangle the winding number is 2 or -2: even-odd leaves it empty,
  // while the non-zero rule would fill it.
  return even_odd ? (w & 1) != 0 : w != 0;
}

// A positive margin shrinks the box and a negative one grows it: with -0.6, the side from 100 to
// 200 reaches from 99.4 to 200.6.
bool inside(const PdfRect& b, double x, double y, double margin) {
  return x > b.x0 + margin && x < b.x1 - margin && y > b.y0 + margin && y < b.y1 - margin;
}

struct FillCase {
  const char* path;
  bool even_odd;
  Matrix ctm;
};

TEST(PathCut, FillsKeepTheirRegionOutsideTheBoxes) {
  // The boxes overlap from x 180 to 200 and y 140 to 160, so a piece cut by one box also has to be
  // cut by the other.
  const std::vector<PdfRect> boxes = {{100, 100, 200, 160}, {180, 140, 260, 220}};
  const FillCase cases[] = {
      {"50 50 m 300 80 l 250 300 l 80 250 l h", false, kIdentityMatrix},
      {"50 50 m 300 80 l 250 300 l 80 250 l h", false, Matrix{0.8f, 0.3f, -0.3f, 0.8f, 90, -20}},
      {"40 40 220 220 re 120 120 60 60 re", true, kIdentityMatrix},  // a ring
      {"40 40 m 300 40 300 300 40 300 c h", false, kIdentityMatrix},
      {"150 20 m 400 150 150 400 -100 150 c 150 20 l h 150 60 m 130 150 l 170 150 l h", false,
       Matrix{1, 0, 0, 1, 5, 5}},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.path);
    const auto construction = ops_of(c.path);
    PathPaint paint = path_paint_of(c.even_odd ? "f*" : "f");
    auto cut = cut_path(construction, c.ctm, boxes, paint, StrokeStyle{1});
    ASSERT_TRUE(cut.has_value());
    EXPECT_TRUE(cut->changed);
    // "f" and "f*" paint no stroke, so the whole result must be in the fill part.
    EXPECT_TRUE(cut->stroke.empty());
    const auto before = flatten(construction, c.ctm);
    const auto after = flatten(cut->fill, c.ctm);
    size_t outside_checked = 0;
    // The grid from -120 to 420 reaches past each of the outlines once its matrix is applied.
    for (double y = -120; y < 420; y += 3.7) {
      for (double x = -120; x < 420; x += 3.3) {
        bool under = false, near = false;
        for (const PdfRect& b : boxes) {
          under = under || inside(b, x, y, 0.6);
          near = near || inside(b, x, y, -0.6);
        }
        // A point more than 0.6 deep in either box must be empty, even when it lies on the other
        // box's edge. Points within 0.6 of an edge are skipped next, as rounding may put them on
        // either side.
        if (under) {
          EXPECT_FALSE(filled(after, x, y, c.even_odd)) << x << "," << y;
          continue;
        }
        if (near) continue;
        // Away from the original outline the region is unchanged.
        const bool f = filled(before, x, y, c.even_odd);
        // If a neighbour 0.8 away differs in fill, the point is close to the old outline, where
        // flattened curves can shift slightly, so it is not judged.
        bool edge = false;
        for (auto [dx, dy] : {std::pair{0.8, 0.0}, {-0.8, 0.0}, {0.0, 0.8}, {0.0, -0.8}}) {
          edge = edge || filled(before, x + dx, y + dy, c.even_odd) != f;
        }
        if (edge) continue;
        EXPECT_EQ(filled(after, x, y, c.even_odd), f) << x << "," << y;
        outside_checked += 1;
      }
    }
    // Guards against a pass by default, should the skips above leave hardly a point to compare.
    EXPECT_GT(outside_checked, 1000u);
  }
}

// The distance from the point to the polylines.
double distance_to(const std::vector<Poly>& polys, double px, double py) {
  // Stays this large when no polyline has a segment, so an empty result fails the distance checks
  // below.
  double best = 1e9;
  for (const Poly& p : polys) {
    for (size_t i = 0; i + 1 < p.size(); ++i) {
      const auto& a = p[i];
      const auto& b = p[i + 1];
      const double dx = b[0] - a[0], dy = b[1] - a[1];
      const double len = dx * dx + dy * dy;
      // Projects the point on the segment, where len is the squared length. Clamping t keeps the
      // nearest point between the ends, and a segment of no length uses its start.
      double t = len > 0 ? ((px - a[0]) * dx + (py - a[1]) * dy) / len : 0;
      t = std::clamp(t, 0.0, 1.0);
      best = std::min(best, std::hypot(a[0] + t * dx - px, a[1] + t * dy - py));
    }
  }
  return best;
}

// The centre line is cut at the boxes themselves (where the ink of the
// pieces kept still reaches under a box, it is clipped there).
TEST(PathCut, StrokesKeepTheirLineOutsideTheBoxesInsideAClip) {
  const std::vector<PdfRect> boxes = {{100, 100, 200, 160}};
  const float half = 2;
  // The matrices move the paths across the box. The rectangle becomes x 93 to 213 and y 91 to 131,
  // so just its top side passes through, and the last line becomes x = 150 from y 0 to 280, a
  // vertical crossing.
  const FillCase cases[] = {
      {"20 130 m 300 130 l", false, kIdentityMatrix},
      {"20 20 m 300 300 l 20 300 l", false, kIdentityMatrix},
      {"20 130 m 120 400 220 -100 300 130 c", false, kIdentityMatrix},
      {"90 90 120 40 re", false, Matrix{1, 0, 0, 1, 3, 1}},  // a closed outline through the box
      {"20 130 m 300 130 l", false, Matrix{0, 1, -1, 0, 280, -20}},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.path);
    const auto construction = ops_of(c.path);
    auto cut = cut_path(construction, c.ctm, boxes, path_paint_of("S"), StrokeStyle{2 * half});
    ASSERT_TRUE(cut.has_value());
    ASSERT_TRUE(cut->changed);
    EXPECT_TRUE(cut->fill.empty());
    auto before = flatten(construction, c.ctm);
    auto after = flatten(cut->stroke, c.ctm);
    // A closed outline's last side, for sampling.
    if (std::string(c.path).find("re") != std::string::npos) {
      // flatten() gives a rectangle four points and so three segments; without this the pieces of
      // its fourth side would seem to lie off the old line.
      for (Poly& p : before) p.push_back(p.front());
    }
    const PdfRect& box = boxes[0];
    for (const Poly& p : after) {
      for (size_t i = 0; i + 1 < p.size(); ++i) {
        // 0.125 is exact in binary, so t reaches 1 and each segment is sampled at both ends and
        // seven points between.
        for (double t = 0; t <= 1; t += 0.125) {
          const double x = p[i][0] + t * (p[i + 1][0] - p[i][0]), y = p[i][1] + t * (p[i + 1][1] - p[i][1]);
          // Cut ends lie on the box edge itself, hence the slack of 0.01. The next check keeps the
          // cut from adding lines the old path did not have.
          EXPECT_FALSE(inside(box, x, y, 0.01)) << x << "," << y;
          EXPECT_LT(distance_to(before, x, y), 0.05);
        }
      }
    }
    // What stays outside is still drawn.
    for (const Poly& p : before) {
      for (size_t i = 0; i + 1 < p.size(); ++i) {
        for (double t = 0; t <= 1; t += 0.125) {
          const double x = p[i][0] + t * (p[i + 1][0] - p[i][0]), y = p[i][1] + t * (p[i + 1][1] - p[i][1]);
          // Points in the box or within 0.5 of it may be gone; the others must still be on a kept
          // piece.
          if (inside(box, x, y, -0.5)) continue;
          EXPECT_LT(distance_to(after, x, y), 0.05) << x << "," << y;
        }
      }
    }
  }
}

TEST(PathCut, PathsThatMissTheBoxesAndUnreadablePaths) {
  const std::vector<PdfRect> boxes = {{100, 100, 200, 160}};
  // The bounding boxes overlap but the outline passes round the box.
  auto l_shape = cut_path(ops_of("50 50 m 90 50 l 90 250 l 250 250 l 250 260 l 50 260 l h"), kIdentityMatrix, boxes,
                          path_paint_of("B"), StrokeStyle{1});
  ASSERT_TRUE(l_shape.has_value());
  // The upright spans x 50 to 90 and the arm y 250 to 260, so the box sits in the open corner
  // between them.
  EXPECT_FALSE(l_shape->changed);
  // A box wholly inside a fill is cut out of it although no edge enters it.
  auto around = cut_path(ops_of("0 0 400 400 re"), kIdentityMatrix, boxes, path_paint_of("f"), StrokeStyle{1});
  ASSERT_TRUE(around.has_value());
  EXPECT_TRUE(around->changed);
  // ... and a stroked outline around it stays whole; fill and stroke of "B"
  // each keep their own part.
  auto both = cut_path(ops_of("0 0 400 400 re"), kIdentityMatrix, boxes, path_paint_of("B"), StrokeStyle{1});
  ASSERT_TRUE(both.has_value());
  EXPECT_TRUE(both->changed);
  EXPECT_FALSE(both->stroke.empty());
  // One polyline means the stroke was not split.
  EXPECT_EQ(flatten(both->stroke, kIdentityMatrix).size(), 1u);
  // A line with no starting point and one that lacks a coordinate both give no result, which
  // differs from a result with changed set to false: the path could not be read, so nothing is
  // known about it.
  EXPECT_FALSE(cut_path(ops_of("10 10 l"), kIdentityMatrix, boxes, path_paint_of("S"), StrokeStyle{1}).has_value());
  EXPECT_FALSE(cut_path(ops_of("10 10 m 5 l"), kIdentityMatrix, boxes, path_paint_of("S"), StrokeStyle{1}).has_value());
}

}  // namespace
}  // namespace qv::test
