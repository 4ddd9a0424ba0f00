#pragma once
// Stamp geometry: stamps are laid out as the page is displayed (view space:
// origin at the top-left corner of the visible box, y downwards, the page's
// rotation applied) and written in the page's PDF user space.

#include <array>

#include "base/matrix.h"
#include "pdf/geometry/page_box.h"

namespace qv {

// The displayed width and height of the page.
struct ViewFrame {
  float width = 0;
  float height = 0;
};
ViewFrame view_frame(const PageBox& box);

// A view-space direction in user space: the mapped point (dx, dy) minus the
// mapped origin, in single precision.
PdfPoint view_to_pdf_vector(const PageBox& box, float dx, float dy);

// The placement of an object whose origin (for text: the start of its
// baseline) is at view (x, y), turned by `angle` degrees counter-clockwise
// as the page is displayed. Carries no scale: (a, b) is the placed object's
// unit x vector in user space, (c, d) its unit y vector, (e, f) its origin.
Matrix rotated_placement_matrix(const PageBox& box, float x, float y, float angle);

// The matrix's six numbers written for "cm", separated by spaces.
std::string placement_operands(const Matrix& m);

}  // namespace qv
