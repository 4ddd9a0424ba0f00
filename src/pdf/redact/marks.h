#pragma once
// Redaction marks: the areas of pages the user wants redacted, grouped by
// page and turned into boxes of PDF user space.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/area.h"
#include "pdf/geometry/page_box.h"

namespace qv {

// One mark as it crosses the command boundary; rectangles in view
// coordinates. Text and source ride along (a find hit's text and what found
// it) and play no part in redacting.
struct Mark {
  uint32_t page = 0;
  std::vector<Area> rects;
  std::optional<std::string> text;
  std::optional<std::string> source;
};

// Page index (ascending) to that page's rectangles, in mark order; every
// list holds at least one rectangle of finite, positive size.
using PageMarks = std::map<uint32_t, std::vector<Area>>;

// A box in a page's PDF user space; x0 ≤ x1 and y0 ≤ y1.
struct PdfRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const PdfRect&, const PdfRect&) = default;
};

// Checks the marks against the page count and groups their usable
// rectangles. "PAGE_OUT_OF_RANGE" at the first mark beyond the last page,
// "NO_MARKS" when no rectangle is usable.
Result<PageMarks> group_marks_by_page(std::span<const Mark> marks, uint32_t page_count);

// The rectangles with positive width and height as boxes in the page's
// user space, in order; not clipped to the page.
std::vector<PdfRect> view_rects_to_pdf(std::span<const Area> rects, const PageBox& box);

}  // namespace qv
