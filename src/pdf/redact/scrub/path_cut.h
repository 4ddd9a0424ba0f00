#pragma once
// Cutting a painted path at the redaction boxes: the parts under a box go,
// the parts outside stay exactly where they were. Lines and Bézier curves
// are split at the exact parameters where they cross a box's edges, so no
// curve is flattened.
// - A stroke keeps the pieces of its centre line outside the boxes. Its ink
//   is judged by the area it covers (the centre line widened by half the
//   line width under the matrix, with caps and joins): where the ink of what
//   is kept still reaches under a box, the pieces are stroked inside a clip
//   of the space around the boxes, so that ink outside the boxes is painted
//   exactly as before and none is painted under them.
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

// The graphics state a stroke's outline depends on, in the path's user space.
struct StrokeStyle {
  float width = 1;         // "w"; 0 is the thinnest line the device draws
  int cap = 0;             // "J": 0 butt, 1 round, 2 projecting square
  int join = 0;            // "j": 0 miter, 1 round, 2 bevel
  float miter_limit = 10;  // "M"
  bool dashed = false;     // "d" with dashes: they start anew with every subpath
};

// How far from its centre line the stroke's ink can reach, in default user
// space, whatever the path: half the width under the matrix's largest
// stretch, times what caps and miter joins add, plus a pixel's rounding.
float stroke_reach(const Matrix& ctm, const StrokeStyle& style);

struct PathCut {
  bool changed = false;  // something under a box went
  // Construction operations of the parts that stay, each to be painted as
  // its kind says; empty when nothing of that kind is left.
  std::vector<model::Operation> fill;
  std::vector<model::Operation> stroke;
  // For each subpath of `stroke` (each "m"), the length of centre line
  // (path units) before it on the subpath it was cut from: a dash pattern
  // goes on there with its phase moved on by as much.
  std::vector<double> stroke_offsets;
  // When the ink of the stroke kept still reaches under a box: the
  // construction of the space around the boxes (in the path's user space),
  // to be set as the clip ("W n") for the stroke alone.
  std::vector<model::Operation> stroke_clip;
};

// Cuts the path built by `construction` ("m", "l", "c", "v", "y", "h", "re";
// clipping operators are passed over), drawn with `ctm`, at the boxes
// (default user space). Nothing when the construction cannot be read.
std::optional<PathCut> cut_path(std::span<const model::Operation> construction, const Matrix& ctm,
                                std::span<const PdfRect> boxes, const PathPaint& paint, const StrokeStyle& style);

}  // namespace qv
