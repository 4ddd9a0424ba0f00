#pragma once
// Cutting a painted path at the redaction boxes: the parts under a box go,
// the parts outside stay exactly where they were. Lines and Bézier curves
// are split at the exact parameters where they cross a box's edges, so no
// curve is flattened.
// - A stroke keeps the pieces of its outline whose centre line stays out of
//   the boxes grown by half the line width (so that neither the line's body
//   nor its caps reach under a box).
// - A fill keeps its region outside the boxes: the space around the boxes is
//   split into rectangles, and each closed subpath is clipped to each of
//   them, half-plane by half-plane, the part cut away replaced by the stretch
//   of the clipping edge between where the outline left and re-entered, which
//   keeps the winding numbers (and so both fill rules) inside the rectangle.
// Everything is computed in the path's own user space: the box edges are
// carried into it through the matrix, and pieces keep their original
// coordinates.

#include <optional>
#include <span>
#include <vector>

#include "base/matrix.h"
#include "pdf/model/content.h"
#include "pdf/redact/marks.h"

namespace qv {

struct PathPaint {
  bool fill = false;
  bool stroke = false;
  bool even_odd = false;
  bool close = false;  // "s", "b", "b*": subpaths close before stroking
};

// The painting a painting operator asks for ("n" paints nothing).
PathPaint path_paint_of(std::string_view op);

struct PathCut {
  bool changed = false;  // something under a box went
  // Construction operations of the parts that stay, each to be painted as
  // its kind says; empty when nothing of that kind is left.
  std::vector<model::Operation> fill;
  std::vector<model::Operation> stroke;
};

// Cuts the path built by `construction` ("m", "l", "c", "v", "y", "h", "re";
// clipping operators are passed over), drawn with `ctm`, at the boxes
// (default user space). `half_width` is half the stroke's width in default
// user space. Nothing when the construction cannot be read.
std::optional<PathCut> cut_path(std::span<const model::Operation> construction, const Matrix& ctm,
                                std::span<const PdfRect> boxes, const PathPaint& paint, float half_width);

}  // namespace qv
