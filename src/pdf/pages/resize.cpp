#include "pdf/pages/resize.h"

#include <algorithm>
#include <cmath>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/work_budget.h"
#include "pdf/pages/insert_blank.h"
#include "pdf/pages/page_list.h"

namespace qv {

FS_MATRIX resize_matrix(const BoxEdges& old_box, float width, float height) {
  float w0 = old_box.right - old_box.left;
  float h0 = old_box.top - old_box.bottom;
  float sx = width / w0;
  float sy = height / h0;
  float s = std::isnan(sx) ? sy : std::isnan(sy) ? sx : std::min(sx, sy);
  // A box without width or height has nothing visible to fit: its content
  // keeps its size and only moves to the middle of the new page.
  if (!std::isfinite(s) || s <= 0.0f) s = 1.0f;
  float e = (width - w0 * s) * 0.5f - old_box.left * s;
  float f = (height - h0 * s) * 0.5f - old_box.bottom * s;
  return FS_MATRIX{s, 0, 0, s, e, f};
}

Result<DocState> resize_pages_job(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages, float width,
                                  float height) {
  auto list = check_page_list(ctx, doc, pages);
  if (!list) return std::unexpected(list.error());
  if (!valid_page_side(width) || !valid_page_side(height)) return fail("INVALID_PAGE_SIZE");
  return commit_pdfium_edit(ctx, doc, kResizeLabel, [&](Document& d) -> Status {
    const pdfium::Api& a = pdfium::api();
    for (uint32_t index : *list) {
      auto page_or = load_document_page(d, index);
      if (!page_or) return std::unexpected(page_or.error());
      pdfium::Page page = std::move(*page_or);
      auto old_box = current_page_box(page.get());
      if (!old_box) return std::unexpected(old_box.error());
      bool sideways = page_quarter_turns(page.get()) % 2 == 1;
      float w = sideways ? height : width;
      float h = sideways ? width : height;
      a.FPDFPage_SetMediaBox(page.get(), 0, 0, w, h);
      a.FPDFPage_SetCropBox(page.get(), 0, 0, w, h);
      FS_MATRIX m = resize_matrix(*old_box, w, h);
      FS_RECTF clip{0, h, w, 0};
      // A page without content (no /Contents, as a new blank page has) has
      // nothing to scale: PDFium refuses the transform there, and the new
      // boxes alone make the resize.
      if (!a.FPDFPage_TransFormWithClip(page.get(), &m, &clip) && a.FPDFPage_CountObjects(page.get()) > 0) {
        return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFPage_TransFormWithClip")));
      }
      // Links, highlights and form fields follow the content they belong to.
      a.FPDFPage_TransformAnnots(page.get(), m.a, m.b, m.c, m.d, m.e, m.f);
    }
    return {};
  });
}

}  // namespace qv
