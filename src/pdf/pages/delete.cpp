#include "pdf/pages/delete.h"

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/work_budget.h"
#include "pdf/pages/page_list.h"

namespace qv {

Result<DocState> delete_pages_job(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages) {
  auto list = check_page_list(ctx, doc, pages);
  if (!list) return std::unexpected(list.error());
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (list->size() >= (*found)->page_count()) return fail("CANNOT_DELETE_ALL_PAGES");
  // The other pages stay as they were, closing up over the deleted ones.
  PagesKept kept = std::vector<uint32_t>();
  for (uint32_t i = 0, next = 0; i < (*found)->page_count(); ++i) {
    if (next < list->size() && (*list)[next] == i) {
      ++next;
    } else {
      kept->push_back(i);
    }
  }
  // Nothing a deletion changes is read for the other pages' sizes.
  SizesKept sizes = sizes_moved(*kept);
  return commit_pdfium_edit(ctx, doc, kDeleteLabel, [&](Document& d) -> Status {
    const pdfium::Api& a = pdfium::api();
    // Highest index first: a deletion shifts only the pages after it.
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
      int index = static_cast<int>(*it);
      // A page too complex to load can still go: it is removed unread.
      if (check_page_budget(d, *it)) {
        pdfium::Page page = d.pdf.load_page(index);
        if (!page) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::last_error()));
      }
      int before = a.FPDF_GetPageCount(d.pdf.get());
      a.FPDFPage_Delete(d.pdf.get(), index);
      if (a.FPDF_GetPageCount(d.pdf.get()) != before - 1) {
        return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFPage_Delete")));
      }
    }
    return {};
  }, std::move(kept), std::move(sizes));
}

}  // namespace qv
