/*
 * Maps directions and placements from the displayed page to PDF user space.
 */
#include "pdf/stamp/placement.h"

#include <cmath>

namespace qv {

std::pair<float, float> view_to_pdf_vector(const PageBox& box, float dx, float dy) {
  const PdfPoint p = view_to_pdf_point(box, dx, dy);
  // Subtracting the mapped origin removes the page's offset and leaves only the direction.
  const PdfPoint o = view_to_pdf_point(box, 0, 0);
  return {p.x - o.x, p.y - o.y};
}

std::array<float, 6> rotated_placement_matrix(const PageBox& box, float x, float y, float angle) {
  const float theta = angle * 0.017453292f;
  const float c = std::cos(theta);
  const float s = std::sin(theta);
  // View y grows downwards, hence the minus signs: at 90 degrees the x axis is (0, -1), up, and
  // the y axis (-1, 0), left.
  const auto [a, b] = view_to_pdf_vector(box, c, -s);
  const auto [cc, d] = view_to_pdf_vector(box, -s, -c);
  const PdfPoint origin = view_to_pdf_point(box, x, y);
  return {a, b, cc, d, origin.x, origin.y};
}

}  // namespace qv
