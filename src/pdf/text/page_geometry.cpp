/*
 * Finds the matrix from a page's user space to its view space, and joins per-character boxes into
 * larger rectangles. The matrix is measured by probing PDFium, so it follows whatever mapping
 * PDFium applies to the page. Joining is greedy and in input order: a box is tested against the
 * newest rectangle of its range, first as part of the same line, then of the same column.
 */
#include "pdf/text/page_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pdf/pdfium/library.h"

namespace qv {

Matrix page_view_matrix(FPDF_PAGE page) {
  const pdfium::Api& a = pdfium::api();
  float width = a.FPDF_GetPageWidthF(page);
  float height = a.FPDF_GetPageHeightF(page);
  // A device 64 times the page size keeps 1/64 point of the exact mapping
  // in PDFium's whole-pixel answers.
  auto device = [](float points) {
    double v = std::round(double(points) * 64.0);
    // NaN passes through clamp, and casting it to int is undefined, so it becomes 0 here.
    if (!(v == v)) return 0;
    return static_cast<int>(std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
  };
  int size_x = device(width);
  int size_y = device(height);
  // The origin gives the translation, and each other point, less the origin, gives 100 times one
  // column. On an unrotated page 792 high, (0, 0) lands at y 792 and (0, 100) at 692, so d is -1.
  const double user[3][2] = {{0, 0}, {100, 0}, {0, 100}};
  float view[3][2] = {};
  for (int i = 0; i < 3; ++i) {
    int dx = 0;
    int dy = 0;
    if (!a.FPDF_PageToDevice(page, 0, 0, size_x, size_y, 0, user[i][0], user[i][1], &dx, &dy)) {
      return Matrix{1, 0, 0, -1, 0, height};
    }
    view[i][0] = static_cast<float>(dx) / 64.0f;
    view[i][1] = static_cast<float>(dy) / 64.0f;
  }
  return Matrix{(view[1][0] - view[0][0]) / 100.0f, (view[1][1] - view[0][1]) / 100.0f,
                    (view[2][0] - view[0][0]) / 100.0f, (view[2][1] - view[0][1]) / 100.0f,
                    view[0][0],                          view[0][1]};
}

namespace {

// The smaller and larger of two, taking the other operand when one is NaN
// (as fmin and fmax do, but inline: this runs for every character of a page).
inline float min_skip_nan(float a, float b) { return (b < a || a != a) ? b : a; }
inline float max_skip_nan(float a, float b) { return (b > a || a != a) ? b : a; }

}  // namespace

Area transform_rect_bounds(const Matrix& m, float x0, float y0, float x1, float y1) {
  // All four corners are needed: under a 45 degree turn, two opposite corners of a square can
  // share an x and give no width.
  const float corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
  PointBounds bounds;
  for (const auto& p : corners) {
    const MatrixPoint v = apply_matrix(m, p[0], p[1]);
    bounds.add(v.x, v.y);
  }
  return bounds.area();
}

Area union_rect(const Area& p, const Area& q) {
  // An empty area adds nothing, not even its position.
  if (p.w <= 0 || p.h <= 0) return q;
  if (q.w <= 0 || q.h <= 0) return p;
  float x = min_skip_nan(p.x, q.x);
  float y = min_skip_nan(p.y, q.y);
  float right = max_skip_nan(p.x + p.w, q.x + q.w);
  float bottom = max_skip_nan(p.y + p.h, q.y + q.h);
  return Area{x, y, right - x, bottom - y};
}

bool same_line(const Area& line, const Area& b) {
  float hmin = std::min(line.h, b.h);
  if (!(hmin > 0)) return false;
  float overlap = std::max(0.0f, std::min(line.y + line.h, b.y + b.h) - std::max(line.y, b.y));
  // Heights of 10 at y 0 and y 5 overlap by 5, just enough; at y 6 they do not. Horizontal
  // distance plays no part.
  return overlap / hmin >= 0.5f;
}

namespace {

bool same_column(const Area& col, const Area& b) {
  float wmin = std::min(col.w, b.w);
  if (!(wmin > 0)) return false;
  float overlap = std::max(0.0f, std::min(col.x + col.w, b.x + b.w) - std::max(col.x, b.x));
  if (!(overlap / wmin >= 0.5f)) return false;
  // Negative while the two overlap vertically. With widths 10 and 8, a gap of 10 still joins and
  // 11 does not.
  float gap = std::max(b.y - (col.y + col.h), col.y - (b.y + b.h));
  return !(gap > std::max(col.w, b.w));
}

}  // namespace

std::vector<Area> char_ranges_to_rects(std::span<const Area> boxes, std::span<const CharRange> ranges) {
  std::vector<Area> out;
  for (const auto& [start, end_requested] : ranges) {
    size_t end = std::min(end_requested, boxes.size());
    if (start >= end) continue;
    size_t first_of_range = out.size();
    for (size_t i = start; i < end; ++i) {
      const Area& b = boxes[i];
      if (b.w <= 0 || b.h <= 0) continue;
      // Until this range has its own rectangle, out.back() would be an earlier range's or not
      // exist, so ranges never merge together.
      if (out.size() == first_of_range) {
        out.push_back(b);
        continue;
      }
      Area& last = out.back();
      if (same_line(last, b) || same_column(last, b)) {
        last = union_rect(last, b);
      } else {
        out.push_back(b);
      }
    }
  }
  return out;
}

}  // namespace qv
