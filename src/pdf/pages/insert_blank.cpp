/*
 * Adds one empty page to an open document, checking the position and then both sides before the
 * edit starts, so a refused request never reaches PDFium.
 */
#include "pdf/pages/insert_blank.h"

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"

namespace qv {

// Both limits are accepted; NaN makes both comparisons false and so needs no test of its own.
bool valid_page_side(float side) { return side >= kMinPageSide && side <= kMaxPageSide; }

Result<DocState> insert_blank_page_job(EngineContext& ctx, uint32_t doc, uint32_t at, float width, float height) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  // With 5 pages, 0 to 5 are accepted.
  if (at > (*found)->page_count()) return fail("PAGE_OUT_OF_RANGE");
  if (!valid_page_side(width) || !valid_page_side(height)) return fail("INVALID_PAGE_SIZE");
  return commit_pdfium_edit(ctx, doc, kInsertBlankLabel, [&](Document& d) -> Status {
    pdfium::Page page(pdfium::api().FPDFPage_New(d.pdf.get(), static_cast<int>(at), width, height));
    if (!page) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFPage_New")));
    return {};
  });
}

}  // namespace qv
