/*
 * Edits a page through PDFium by taking one object off it or by painting a filled rectangle over
 * an area. Both functions check their arguments first and then do the work in a callback given to
 * commit_pdfium_edit, where the page's content is regenerated. Deletion also wraps the edit in a
 * prepare and restore step for content PDFium cannot write back.
 */
#include "pdf/content/remove.h"

#include <algorithm>

#include "base/area.h"
#include "pdf/content/kept_content.h"
#include "pdf/content/page_objects.h"
#include "pdf/content/text_objects.h"
#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/work_budget.h"

namespace qv {

namespace {

AppError remove_pdfium_failure(std::string_view call) {
  return app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed(call));
}

}  // namespace

Result<DocState> delete_page_object(EngineContext& ctx, uint32_t doc, uint32_t page, uint32_t index) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (page >= (*found)->page_count()) return fail("PAGE_OUT_OF_RANGE");
  return commit_pdfium_edit(ctx, doc, "delete_object", [&](Document& d) -> Status {
    note_content_regenerated(d, page);
    // Preparing the page can shift positions in its object list, so from here on `kept->index` is
    // the one to use, not `index`.
    auto kept = load_kept_object_page(d, page, index);
    if (!kept) return std::unexpected(kept.error());
    {
      auto taken = take_page_object(kept->page.get(), kept->index);
      if (!taken) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", taken.error()));
    }  // the removed object is destroyed with `taken`
    // The page handle has to be closed first, because putting the inline images back replaces the
    // PDFium document it belongs to.
    kept->page.reset();
    if (kept->inline_images) return put_back_inline_images(d, page);
    return {};
  });
}

Result<DocState> whiteout_area(EngineContext& ctx, uint32_t doc, uint32_t page, const Area& rect,
                               const std::optional<std::string>& color) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  if (page >= (*found)->page_count()) return fail("PAGE_OUT_OF_RANGE");
  // Written as a negated comparison so that a NaN size is refused too; a side of exactly 0.5 is
  // also too small.
  if (!(rect.w > 0.5f) || !(rect.h > 0.5f)) return fail("INVALID_RECT");
  auto fill = pdfium_color_from_text(color ? std::string_view(*color) : std::string_view("#ffffff"));
  if (!fill) return std::unexpected(fill.error());

  return commit_pdfium_edit(ctx, doc, "whiteout", [&](Document& d) -> Status {
    note_content_regenerated(d, page);
    auto inverse = page_view_inverse(d, page);
    if (!inverse) return std::unexpected(inverse.error());
    // On a rotated page the view's top left corner can land on any corner in user space, so all
    // four are mapped and the box around them is taken instead of pairing two opposite ones.
    const std::array<std::array<float, 2>, 4> corners = {map_point(*inverse, rect.x, rect.y),
                                                         map_point(*inverse, rect.x + rect.w, rect.y),
                                                         map_point(*inverse, rect.x, rect.y + rect.h),
                                                         map_point(*inverse, rect.x + rect.w, rect.y + rect.h)};
    PointBounds bounds;
    for (const auto& p : corners) bounds.add(p[0], p[1]);
    const float left = bounds.x0, bottom = bounds.y0, right = bounds.x1, top = bounds.y1;
    const pdfium::Api& a = pdfium::api();
    pdfium::PageObject path(a.FPDFPageObj_CreateNewPath(left, bottom));
    if (!path) return std::unexpected(remove_pdfium_failure("FPDFPageObj_CreateNewPath"));
    if (!a.FPDFPath_MoveTo(path.get(), left, bottom)) return std::unexpected(remove_pdfium_failure("FPDFPath_MoveTo"));
    if (auto filled = set_object_fill_color(path.get(), *fill); !filled) {
      return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", filled.error()));
    }
    // Fill only, with no stroke, so the painted area ends exactly at the rectangle's edges.
    if (!a.FPDFPath_SetDrawMode(path.get(), pdfium::kFillModeWinding, 0)) {
      return std::unexpected(remove_pdfium_failure("FPDFPath_SetDrawMode"));
    }
    if (!a.FPDFPath_LineTo(path.get(), left, top) || !a.FPDFPath_LineTo(path.get(), right, top) ||
        !a.FPDFPath_LineTo(path.get(), right, bottom)) {
      return std::unexpected(remove_pdfium_failure("FPDFPath_LineTo"));
    }
    if (!a.FPDFPath_Close(path.get())) return std::unexpected(remove_pdfium_failure("FPDFPath_Close"));
    auto loaded_or = load_document_page(d, page);
    if (!loaded_or) return std::unexpected(loaded_or.error());
    pdfium::Page loaded = std::move(*loaded_or);
    // The page takes ownership of the path, hence release(). It goes to the end of the object list
    // and so is painted over what was there before; until this point an early return destroys it
    // through its handle.
    a.FPDFPage_InsertObject(loaded.get(), path.release());
    if (!a.FPDFPage_GenerateContent(loaded.get())) return std::unexpected(remove_pdfium_failure("FPDFPage_GenerateContent"));
    return {};
  });
}

}  // namespace qv
