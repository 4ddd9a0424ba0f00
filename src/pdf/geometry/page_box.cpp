/*
 * Reads a page's visible box and rotation from inherited entries and converts points between the
 * displayed page and user space. page_box builds the PageBox on which the mappings work;
 * view_to_pdf_point and pdf_to_view_point switch on its rotation and must stay inverses of each
 * other.
 */
#include "pdf/geometry/page_box.h"

#include <cmath>
#include <limits>

#include "pdf/model/helpers.h"

namespace qv {



std::optional<std::array<float, 4>> inherited_box(const model::ObjectModel& model, model::ObjectId page,
                                                  std::string_view key) {
  std::optional<model::Object> entry = model::inherited_page_entry(model, page, key);
  if (!entry) return std::nullopt;
  const model::Array* array = model::resolve_reference(model, *entry).as_array();
  if (!array || array->items.size() != 4) return std::nullopt;
  std::array<float, 4> v{};
  // Each item may itself be a reference, so it is resolved before it is read.
  for (size_t i = 0; i < 4; ++i) v[i] = model::resolve_reference(model, array->items[i]).as_number().value_or(0.0f);
  // fmin and fmax take the other operand when one is NaN.
  return std::array<float, 4>{std::fmin(v[0], v[2]), std::fmin(v[1], v[3]), std::fmax(v[0], v[2]), std::fmax(v[1], v[3])};
}

// The range is tested before the cast, since converting NaN or an out-of-range float to an integer
// is undefined. The result is rounded down to a quarter turn: -90 gives 270, 450 gives 90 and 135
// gives 90.
int32_t normalized_rotation(float value) {
  int32_t whole = 0;
  if (std::isnan(value)) {
    whole = 0;
  } else if (value >= 2147483647.0f) {
    whole = std::numeric_limits<int32_t>::max();
  } else if (value <= -2147483648.0f) {
    whole = std::numeric_limits<int32_t>::min();
  } else {
    whole = static_cast<int32_t>(value);  // truncation toward zero
  }
  int32_t rest = whole % 360;
  if (rest < 0) rest += 360;
  return rest / 90 * 90;
}

PageBox page_box(const model::ObjectModel& model, model::ObjectId page) {
  PageBox box;
  if (auto media = inherited_box(model, page, "MediaBox")) {
    box.x0 = (*media)[0];
    box.y0 = (*media)[1];
    box.x1 = (*media)[2];
    box.y1 = (*media)[3];
  }
  if (auto crop = inherited_box(model, page, "CropBox")) {
    // The crop can only shrink the box: the larger lower edges and the smaller upper edges win.
    box.x0 = std::fmax((*crop)[0], box.x0);
    box.y0 = std::fmax((*crop)[1], box.y0);
    box.x1 = std::fmin((*crop)[2], box.x1);
    box.y1 = std::fmin((*crop)[3], box.y1);
  }
  float rotate = 0;
  if (std::optional<model::Object> entry = model::inherited_page_entry(model, page, "Rotate")) {
    rotate = model::resolve_reference(model, *entry).as_number().value_or(0.0f);
  }
  box.rotation = normalized_rotation(rotate);
  return box;
}

// View y runs down and user-space y runs up, and a quarter turn swaps the axes. With the default
// box, view (10, 20) is (10, 772) unrotated and (20, 10) at 90.
PdfPoint view_to_pdf_point(const PageBox& box, float x, float y) {
  switch (box.rotation) {
    case 90: return {box.x0 + y, box.y0 + x};
    case 180: return {box.x1 - x, box.y0 + y};
    case 270: return {box.x1 - y, box.y1 - x};
    default: return {box.x0 + x, box.y1 - y};
  }
}

std::array<float, 2> pdf_to_view_point(const PageBox& box, float x, float y) {
  switch (box.rotation) {
    case 90: return {y - box.y0, x - box.x0};
    case 180: return {box.x1 - x, y - box.y0};
    case 270: return {box.y1 - y, box.x1 - x};
    default: return {x - box.x0, box.y1 - y};
  }
}

PdfEdges view_rect_to_pdf(const PageBox& box, const Area& area) {
  const PdfPoint p = view_to_pdf_point(box, area.x, area.y);
  // Two opposite corners are enough, but the mapping can reverse their order. Unrotated on the
  // default box, area (10, 20, 30, 40) maps to (10, 772) and (40, 732), giving bottom 732 and top
  // 772.
  const PdfPoint q = view_to_pdf_point(box, area.x + area.w, area.y + area.h);
  return {std::fmin(p.x, q.x), std::fmin(p.y, q.y), std::fmax(p.x, q.x), std::fmax(p.y, q.y)};
}

}  // namespace qv
