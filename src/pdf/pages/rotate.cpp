/*
 * Turns the listed pages in one PDFium edit, adding the same angle to whatever rotation each page
 * already has. The angle and the page list are checked before the edit starts.
 */
#include "pdf/pages/rotate.h"

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/work_budget.h"
#include "pdf/pages/page_list.h"

namespace qv {

int32_t add_rotation(int32_t current, int32_t degrees) {
  // Summed in 64 bits so large angles cannot overflow. The remainder keeps the sign: 0 turned by
  // -90 gives -90, then 270.
  int64_t sum = (int64_t(current) + int64_t(degrees)) % 360;
  if (sum < 0) sum += 360;
  return static_cast<int32_t>(sum);
}

Result<DocState> rotate_pages_job(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages, int32_t degrees) {
  if (degrees % 90 != 0) return fail("INVALID_ROTATION");
  // The list names each page once, so a page requested twice is still turned once.
  auto list = check_page_list(ctx, doc, pages);
  if (!list) return std::unexpected(list.error());
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  // Only page entries change: every page is drawn from what it was drawn from.
  PagesKept kept = every_page_kept(**found);
  // A quarter turn swaps a page's displayed sides, so the listed pages are left out of the kept
  // sizes.
  SizesKept sizes = sizes_kept_but(**found, *list);
  return commit_pdfium_edit(ctx, doc, kRotateLabel, [&](Document& d) -> Status {
    const pdfium::Api& a = pdfium::api();
    for (uint32_t index : *list) {
      auto page_or = load_document_page(d, index);
      if (!page_or) return std::unexpected(page_or.error());
      pdfium::Page page = std::move(*page_or);
      int quarter = a.FPDFPage_GetRotation(page.get());
      int32_t current = quarter >= 0 && quarter <= 3 ? quarter * 90 : 0;
      int32_t next = add_rotation(current, degrees);
      a.FPDFPage_SetRotation(page.get(), next == 90 ? 1 : next == 180 ? 2 : next == 270 ? 3 : 0);
    }
    return {};
  }, std::move(kept), std::move(sizes));
}

}  // namespace qv
