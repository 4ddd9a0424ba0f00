#pragma once
// The geometry and naming the content scrub works with: footprints of
// drawings in default user space, their tests against the redaction boxes,
// operands read as numbers, form matrices and XObject names.

#include <cmath>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/area.h"
#include "pdf/model/content.h"
#include "pdf/model/object_model.h"
#include "pdf/redact/marks.h"
#include "base/matrix.h"

namespace qv {

// std::fmin and std::fmax (a coordinate that is not a number gives way to
// the other), inline: the text walk takes a few per glyph.
inline float number_min(float a, float b) { return a < b || b != b ? a : b; }
inline float number_max(float a, float b) { return a > b || b != b ? a : b; }

// The bounding box of the points; coordinates that are not numbers are
// passed over.
inline PdfRect bounds_of_points(std::span<const MatrixPoint> points) {
  PointBounds bounds;
  for (const MatrixPoint& p : points) bounds.add(p.x, p.y);
  return PdfRect{bounds.x0, bounds.y0, bounds.x1, bounds.y1};
}
// The footprint of an image drawn with the matrix: its unit square's bounds.
PdfRect unit_square_bounds(const Matrix& m);

// Some area holds the box within 0.5 on every side; false without areas.
bool box_inside_any_area(std::span<const PdfRect> areas, const PdfRect& box);
// Strict overlap: touching edges do not count.
bool boxes_overlap(const PdfRect& a, const PdfRect& b);
bool overlaps_any_area(std::span<const PdfRect> areas, const PdfRect& box);

// Each operand as a number (0 for anything that is not an integer or real).
std::vector<float> operand_numbers(std::span<const model::Object> operands);
// The form's /Matrix (already resolved) when it is an array of exactly six
// elements, each resolved and read as a number.
std::optional<Matrix> form_matrix(const model::ObjectModel& model, const model::Object* value);
// The names that the operations' "Do" operators draw.
std::set<std::string> xobject_names_used(std::span<const model::Operation> operations);

}  // namespace qv
