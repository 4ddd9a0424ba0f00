/*
 * Multiplies two affine matrices whose 3 × 3 forms share the fixed last column 0, 0, 1.
 */
#include "base/matrix.h"

namespace qv {

Matrix concat_matrix(const Matrix& m, const Matrix& n) {
  return {m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
          m[2] * n[1] + m[3] * n[3], m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

}  // namespace qv
