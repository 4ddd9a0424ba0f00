#pragma once
// Placing drawn objects in the coordinates in which the user sees a page.

#include <array>
#include <utility>

#include "pdf/geometry/page_box.h"

namespace qv {

// A view-space direction in user space: the mapped point of (dx, dy) minus
// the mapped origin.
std::pair<float, float> view_to_pdf_vector(const PageBox& box, float dx, float dy);

// The placement matrix [a b c d e f] of an object whose origin is at the
// view point (x, y), turned by `angle` degrees counter-clockwise as seen on
// the displayed page: its x axis runs along the angle and its y axis
// upwards on the displayed page, whatever the page's /Rotate.
std::array<float, 6> rotated_placement_matrix(const PageBox& box, float x, float y, float angle);

}  // namespace qv
