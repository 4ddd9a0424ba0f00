/*
 * Sorts the user's marks into lists of usable rectangles by page, and turns such rectangles into
 * user space boxes.
 */
#include "pdf/redact/marks.h"

#include <cmath>

namespace qv {

Result<PageMarks> group_marks_by_page(std::span<const Mark> marks, uint32_t page_count) {
  PageMarks grouped;
  for (const Mark& mark : marks) {
    if (mark.page >= page_count) return fail("PAGE_OUT_OF_RANGE");
    std::vector<Area>& list = grouped[mark.page];
    for (const Area& r : mark.rects) {
      if (std::isfinite(r.w) && r.w > 0 && std::isfinite(r.h) && r.h > 0) list.push_back(r);
    }
  }
  // A page gets its list before its rectangles are checked, so one with no usable rectangle must
  // go again here.
  std::erase_if(grouped, [](const auto& entry) { return entry.second.empty(); });
  if (grouped.empty()) return fail("NO_MARKS");
  return grouped;
}

std::vector<PdfRect> view_rects_to_pdf(std::span<const Area> rects, const PageBox& box) {
  std::vector<PdfRect> out;
  out.reserve(rects.size());
  for (const Area& r : rects) {
    if (!(r.w > 0) || !(r.h > 0)) continue;
    const PdfPoint p = view_to_pdf_point(box, r.x, r.y);
    const PdfPoint q = view_to_pdf_point(box, r.x + r.w, r.y + r.h);
    // The mapping may flip or turn the rectangle, so its opposite corners are put in order on each
    // axis.
    out.push_back({std::fmin(p.x, q.x), std::fmin(p.y, q.y), std::fmax(p.x, q.x), std::fmax(p.y, q.y)});
  }
  return out;
}

}  // namespace qv
