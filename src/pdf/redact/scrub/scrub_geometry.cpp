/*
 * Stateless helpers for box arithmetic on PdfRect corners and for lenient reading of model
 * objects, where input of the wrong kind becomes 0, nullopt or a skipped entry instead of an
 * error.
 */
#include "pdf/redact/scrub/scrub_geometry.h"

#include <cmath>

#include "pdf/model/helpers.h"

namespace qv {

PdfRect unit_square_bounds(const Matrix& m) {
  // All four corners are needed: under a rotation or skew any of them can be the extreme one.
  const MatrixPoint corners[4] = {apply_matrix(m, 0, 0), apply_matrix(m, 1, 0), apply_matrix(m, 0, 1),
                                  apply_matrix(m, 1, 1)};
  return bounds_of_points(corners);
}

bool box_inside_any_area(std::span<const PdfRect> areas, const PdfRect& box) {
  for (const PdfRect& a : areas) {
    // With an area from 10 to 20, a box from 9.6 to 20.4 still counts as inside. One area must
    // hold the whole box; two that cover it together do not.
    if (box.x0 >= a.x0 - 0.5f && box.y0 >= a.y0 - 0.5f && box.x1 <= a.x1 + 0.5f && box.y1 <= a.y1 + 0.5f) {
      return true;
    }
  }
  return false;
}

bool boxes_overlap(const PdfRect& a, const PdfRect& b) {
  return a.x1 > b.x0 && b.x1 > a.x0 && a.y1 > b.y0 && b.y1 > a.y0;
}

bool overlaps_any_area(std::span<const PdfRect> areas, const PdfRect& box) {
  for (const PdfRect& a : areas) {
    if (boxes_overlap(a, box)) return true;
  }
  return false;
}

std::vector<float> operand_numbers(std::span<const model::Object> operands) {
  std::vector<float> out;
  out.reserve(operands.size());
  // A non-number still takes its slot, so results keep their operands' indexes.
  for (const model::Object& o : operands) out.push_back(o.as_number().value_or(0.0f));
  return out;
}

std::optional<Matrix> form_matrix(const model::ObjectModel& model, const model::Object* value) {
  if (!value) return std::nullopt;
  const model::Array* array = value->as_array();
  if (!array || array->items.size() != 6) return std::nullopt;
  Matrix m{};
  for (size_t i = 0; i < 6; ++i) m[i] = model::resolve_reference(model, array->items[i]).as_number().value_or(0.0f);
  return m;
}

std::set<std::string> xobject_names_used(std::span<const model::Operation> operations) {
  std::set<std::string> names;
  for (const model::Operation& op : operations) {
    if (op.op != "Do" || op.operands.empty()) continue;
    if (const model::Name* n = op.operands[0].as_name()) names.insert(n->bytes);
  }
  return names;
}

}  // namespace qv
