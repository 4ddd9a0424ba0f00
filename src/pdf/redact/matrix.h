#pragma once
// Affine matrices of PDF content, [a b c d e f]: a point (x, y) maps to
// (a·x + c·y + e, b·x + d·y + f). Shared by redaction's content scrub and
// the optimiser's image pass.

#include <array>

namespace qv {

using PdfMatrix = std::array<float, 6>;

inline constexpr PdfMatrix kIdentityMatrix{1, 0, 0, 1, 0, 0};

// first × second: the first applied first, then the second (the product of
// the 3 × 3 forms in PDF's row-vector convention).
PdfMatrix concat_matrix(const PdfMatrix& first, const PdfMatrix& second);

struct MatrixPoint {
  float x = 0, y = 0;
};

inline MatrixPoint apply_matrix(const PdfMatrix& m, float x, float y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

}  // namespace qv
