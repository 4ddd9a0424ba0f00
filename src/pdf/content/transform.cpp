/*
 * Fits one page object into a rectangle given in displayed-page coordinates. transform_object
 * checks its arguments, then hands commit_pdfium_edit a callback that loads the page, measures the
 * object in view space, applies one matrix and regenerates the content. Inline images are put back
 * last, once the loaded page is closed. The matrix helpers fix the order in which the view, the
 * scaling and the inverse view combine.
 */
#include "pdf/content/transform.h"

#include <cmath>

#include "pdf/content/kept_content.h"
#include "pdf/content/page_objects.h"
#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/work_budget.h"

namespace qv {

Result<Matrix> page_view_inverse(const Document& doc, uint32_t page) {
  auto loaded = load_document_page(doc, page);
  if (!loaded) return std::unexpected(loaded.error());
  return invert_view_matrix(page_view_matrix(loaded->get()));
}

Result<Matrix> invert_view_matrix(const Matrix& m) {
  auto inverse = invert_matrix(m);
  if (!inverse) return fail("INVALID_TRANSFORM");
  return *inverse;
}

// concat_matrix takes the matrix that applies first as its first argument, hence the swap.
Matrix matrix_after(const Matrix& p, const Matrix& q) {
  return concat_matrix(q, p);
}

std::array<float, 2> map_point(const Matrix& m, float x, float y) {
  const MatrixPoint point = apply_matrix(m, x, y);
  return {point.x, point.y};
}

Matrix object_target_matrix(const Matrix& view, const Matrix& inverse, const Area& current,
                                const Area& target, bool keep_proportions) {
  float kx = target.w / current.w;
  float ky = target.h / current.h;
  if (keep_proportions) {
    // A 20 by 10 text box aimed at 40 by 40 has factors 2 and 4; both become 2, so it ends up 40
    // by 20.
    const float k = std::isnan(kx) ? ky : std::isnan(ky) ? kx : std::fmin(kx, ky);
    kx = k;
    ky = k;
  }
  // The offset cancels the shift that scaling gives the corner: x 10 with factor 2 and target x
  // 100 gives 80, and 10 * 2 + 80 = 100.
  const Matrix scale{kx, 0, 0, ky, target.x - current.x * kx, target.y - current.y * ky};
  // Page space goes to view space, is scaled there, and returns to page space.
  return matrix_after(inverse, matrix_after(scale, view));
}

namespace {

// Moves and scales the kept object so that its box on the displayed page
// takes the rectangle.
Status transform_kept_object(const KeptObjectPage& kept, const Area& rect) {
  const uint32_t index = kept.index;
  const pdfium::Page& loaded = kept.page;
  const Matrix view = page_view_matrix(loaded.get());
  auto inverse = invert_view_matrix(view);
  if (!inverse) return std::unexpected(inverse.error());
  const pdfium::Api& a = pdfium::api();
  FPDF_PAGEOBJECT object = a.FPDFPage_GetObject(loaded.get(), static_cast<int>(index));
  if (object == nullptr) return fail("OBJECT_NOT_FOUND");
  const bool is_text = a.FPDFPageObj_GetType(object) == pdfium::kPageObjectText;
  auto corners = page_object_bounds(object);
  if (!corners) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", corners.error()));
  const Area current = object_view_rect(view, *corners);
  // object_target_matrix divides by both sizes; the negated test also rejects NaN.
  if (!(current.w > 0) || !(current.h > 0)) return fail("INVALID_RECT");
  const Matrix m = object_target_matrix(view, *inverse, current, rect, is_text);
  a.FPDFPageObj_Transform(object, m[0], m[1], m[2], m[3], m[4], m[5]);
  // Without this the new position would exist only in the loaded page, not in its content stream.
  if (!a.FPDFPage_GenerateContent(loaded.get())) {
    return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFPage_GenerateContent")));
  }
  return {};
}

}  // namespace

Result<DocState> transform_object(EngineContext& ctx, uint32_t doc, uint32_t page, uint32_t index, const Area& rect) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (page >= (*found)->page_count()) return fail("PAGE_OUT_OF_RANGE");
  // Exactly 0.5 is refused, and so is NaN, before any edit begins.
  if (!(rect.w > 0.5f) || !(rect.h > 0.5f)) return fail("INVALID_RECT");
  return commit_pdfium_edit(ctx, doc, "move_object", [&](Document& d) -> Status {
    note_content_regenerated(d, page);
    auto kept = load_kept_object_page(d, page, index);
    if (!kept) return std::unexpected(kept.error());
    if (auto moved = transform_kept_object(*kept, rect); !moved) return moved;
    const bool inline_images = kept->inline_images;
    kept->page.reset();  // closed before the page is read again
    if (inline_images) return put_back_inline_images(d, page);
    return {};
  });
}

}  // namespace qv
