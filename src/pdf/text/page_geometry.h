#pragma once
// One coordinate system for everything drawn over a page: view coordinates
// (points at scale 1, origin at the top-left corner of the page as
// displayed, y downwards, the page's own rotation applied), the map into
// them from PDF user space, and the rectangle arithmetic that text
// selection, search hits, links and the editing subsystems share.

#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "base/area.h"
#include "base/matrix.h"
#include "pdf/pdfium/types.h"

namespace qv {

// The page's user space to view map, exact to 1/64 point. Never fails: when
// PDFium gives no mapping it is a plain flip of the y axis.
Matrix page_view_matrix(FPDF_PAGE page);

// The bounds of the user-space rectangle with corners (x0, y0) and (x1, y1)
// after the map. NaN coordinates are skipped by the min/max choice.
Area transform_rect_bounds(const Matrix& m, float x0, float y0, float x1, float y1);

// The bounding rectangle of two; an empty one (w or h not above 0) gives the other.
Area union_rect(const Area& p, const Area& q);

// Index range [start, end) of characters.
using CharRange = std::pair<size_t, size_t>;

// The few rectangles that cover each range line by line (or column by
// column for vertical text), in range order. Boxes without size are skipped;
// rectangles of different ranges are never merged.
std::vector<Area> char_ranges_to_rects(std::span<const Area> boxes, std::span<const CharRange> ranges);

// Whether b lies on the line of L: they overlap vertically by at least half
// the smaller height.
bool same_line(const Area& line, const Area& b);

}  // namespace qv
