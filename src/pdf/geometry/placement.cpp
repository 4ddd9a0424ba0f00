/*
 * Builds stamp matrices from view coordinates by mapping directions and the origin through
 * view_to_pdf_point, so page rotation is handled there alone, and writes them as operands.
 */
#include "pdf/geometry/placement.h"

#include <cmath>
#include <string>

#include "pdf/model/content_writer.h"

namespace qv {

ViewFrame view_frame(const PageBox& box) {
  const float w = box.x1 - box.x0;
  const float h = box.y1 - box.y0;
  // A quarter turn swaps the displayed sides.
  if (box.rotation % 180 == 0) return {w, h};
  return {h, w};
}

PdfPoint view_to_pdf_vector(const PageBox& box, float dx, float dy) {
  const PdfPoint p = view_to_pdf_point(box, dx, dy);
  const PdfPoint o = view_to_pdf_point(box, 0.0f, 0.0f);
  return {p.x - o.x, p.y - o.y};
}

Matrix rotated_placement_matrix(const PageBox& box, float x, float y, float angle) {
  const float theta = angle * 0.017453292f;
  const float c = std::cos(theta);
  const float s = std::sin(theta);
  // View y points down, hence the negated terms. With angle and page rotation 0, the axes become
  // (1, 0) and (0, 1), upright in user space.
  const PdfPoint x_axis = view_to_pdf_vector(box, c, -s);
  const PdfPoint y_axis = view_to_pdf_vector(box, -s, -c);
  const PdfPoint origin = view_to_pdf_point(box, x, y);
  return {x_axis.x, x_axis.y, y_axis.x, y_axis.y, origin.x, origin.y};
}

std::string placement_operands(const Matrix& m) {
  std::string out;
  for (size_t i = 0; i < m.size(); ++i) {
    if (i) out.push_back(' ');
    out += model::format_pdf_number_fine(m[i]);
  }
  return out;
}

}  // namespace qv
