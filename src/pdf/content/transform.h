#pragma once
// Moving and resizing a page object so that its box on the displayed page
// takes a rectangle ("move_object"), and the view-matrix arithmetic that
// the other content commands share.

#include <cstdint>

#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "pdf/text/page_geometry.h"

namespace qv {

struct EngineContext;

// The inverse matrix; "INVALID_TRANSFORM" when the determinant's size is
// below 1e-9 (a NaN determinant passes).
Result<Matrix> invert_view_matrix(const Matrix& m);

struct Document;

// The inverse of the page's view matrix: page space from the displayed
// page's coordinates. The page's load error, or "INVALID_TRANSFORM".
Result<Matrix> page_view_inverse(const Document& doc, uint32_t page);

// P after Q: the matrix that applies Q first and then P.
Matrix matrix_after(const Matrix& p, const Matrix& q);

// The point mapped by the matrix.
std::array<float, 2> map_point(const Matrix& m, float x, float y);

// The matrix that takes an object whose view box is `current` to `target`:
// text keeps its proportions (the smaller factor), everything else is
// stretched; the target's top-left corner is kept.
Matrix object_target_matrix(const Matrix& view, const Matrix& inverse, const Area& current,
                                const Area& target, bool keep_proportions);

// "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", "INVALID_RECT" (w or h not above
// 0.5; or an object without extent), "OBJECT_NOT_FOUND",
// "INVALID_TRANSFORM", "PDFIUM_ERROR".
Result<DocState> transform_object(EngineContext& ctx, uint32_t doc, uint32_t page, uint32_t index, const Area& rect);

}  // namespace qv
