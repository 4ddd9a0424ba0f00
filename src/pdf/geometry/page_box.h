#pragma once
// A page's geometry as the PDF objects give it, and the mapping from the
// displayed page (view coordinates) into PDF user space.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/area.h"
#include "pdf/model/object_model.h"

namespace qv {

// The visible box (MediaBox cut to the CropBox) in user space and the
// clockwise turn with which the page is displayed.
struct PageBox {
  float x0 = 0, y0 = 0, x1 = 612, y1 = 792;
  int32_t rotation = 0;  // 0, 90, 180 or 270
  friend bool operator==(const PageBox&, const PageBox&) = default;
};

struct PdfPoint {
  float x = 0, y = 0;
  friend bool operator==(const PdfPoint&, const PdfPoint&) = default;
};

// A rectangle in user space by its edges.
struct PdfEdges {
  float left = 0, bottom = 0, right = 0, top = 0;
  friend bool operator==(const PdfEdges&, const PdfEdges&) = default;
};

// The key ("MediaBox" or "CropBox") inherited through /Parent, as (min x,
// min y, max x, max y); none unless it is an array of exactly four items
// (an item that is not a number counts as 0).
std::optional<std::array<float, 4>> inherited_box(const model::ObjectModel& model, model::ObjectId page,
                                                  std::string_view key);
// Never fails: a page that is not a dictionary gets (0, 0, 612, 792) and 0.
PageBox page_box(const model::ObjectModel& model, model::ObjectId page);
// A /Rotate value turned into 0, 90, 180 or 270.
int32_t normalized_rotation(float value);

PdfPoint view_to_pdf_point(const PageBox& box, float x, float y);
// The inverse of view_to_pdf_point: a point of user space in view
// coordinates.
std::array<float, 2> pdf_to_view_point(const PageBox& box, float x, float y);
// The corners (x, y) and (x + w, y + h) mapped and ordered.
PdfEdges view_rect_to_pdf(const PageBox& box, const Area& area);

}  // namespace qv
