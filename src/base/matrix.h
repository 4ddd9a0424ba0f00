#pragma once
// The one affine matrix of the program, [a b c d e f] in PDF's operand order:
// a point (x, y) maps to (a·x + c·y + e, b·x + d·y + f). It serves PDF content
// ("cm", /Matrix), the map from user space into view space and placements
// alike; what a particular matrix maps from and to is said where it is made.

#include <array>
#include <cmath>
#include <optional>

namespace qv {

using Matrix = std::array<float, 6>;

inline constexpr Matrix kIdentityMatrix{1, 0, 0, 1, 0, 0};

// first × second: the first applied first, then the second (the product of
// the 3 × 3 forms in PDF's row-vector convention). Inline: text walks
// concatenate a few matrices per glyph.
inline Matrix concat_matrix(const Matrix& m, const Matrix& n) {
  return {m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
          m[2] * n[1] + m[3] * n[3], m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

struct MatrixPoint {
  float x = 0, y = 0;
};

inline MatrixPoint apply_matrix(const Matrix& m, float x, float y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// The inverse: the map back. None for a matrix whose determinant's size is
// below 1e-9, which flattens the plane and maps nothing back.
inline std::optional<Matrix> invert_matrix(const Matrix& m) {
  const auto& [a, b, c, d, e, f] = m;
  const float det = a * d - b * c;
  if (std::fabs(det) < 1e-9f) return std::nullopt;
  const float ia = d / det;
  const float ib = -b / det;
  const float ic = -c / det;
  const float id = a / det;
  return Matrix{ia, ib, ic, id, -(ia * e + ic * f), -(ib * e + id * f)};
}

}  // namespace qv
