/*
 * Converts margins measured on the displayed page into the page's own unrotated coordinates and
 * stores the result as the crop box of each listed page. The page list and the margins are checked
 * before the edit begins. The minimum size depends on each page's box and rotation, so it is
 * checked inside the edit, where a failure can follow pages already cropped and fails the whole
 * step.
 */
#include "pdf/pages/crop.h"

#include <algorithm>
#include <cmath>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/work_budget.h"
#include "pdf/pages/page_list.h"

namespace qv {

bool valid_margins(const Margins& m) {
  for (float v : {m.top, m.right, m.bottom, m.left}) {
    // NaN is not below zero by comparison, so the finite test is what refuses it.
    if (!std::isfinite(v) || v < 0.0f) return false;
  }
  return true;
}

BoxEdges crop_box(const BoxEdges& box, const Margins& m, int quarter_turns) {
  // Which displayed edge lies on each edge of the unrotated box.
  float from_right, from_left, from_bottom, from_top;
  switch (quarter_turns) {
    // Here the unrotated left edge is displayed on top: on a 612 x 792 box at the origin, a top
    // margin of 10 moves left to 10, and the displayed height falls from 612 to 602.
    case 1: from_right = m.bottom; from_left = m.top; from_bottom = m.left; from_top = m.right; break;
    case 2: from_right = m.left; from_left = m.right; from_bottom = m.top; from_top = m.bottom; break;
    case 3: from_right = m.top; from_left = m.bottom; from_bottom = m.right; from_top = m.left; break;
    default: from_right = m.right; from_left = m.left; from_bottom = m.bottom; from_top = m.top; break;
  }
  return BoxEdges{box.left + from_left, box.bottom + from_bottom, box.right - from_right, box.top - from_top};
}

Result<DocState> crop_pages_job(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages,
                                const Margins& margins) {
  auto list = check_page_list(ctx, doc, pages);
  if (!list) return std::unexpected(list.error());
  if (!valid_margins(margins)) return fail("INVALID_MARGINS");
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  // Only page entries change: every page is drawn from what it was drawn from.
  PagesKept kept = every_page_kept(**found);
  SizesKept sizes = sizes_kept_but(**found, *list);
  return commit_pdfium_edit(ctx, doc, kCropLabel, [&](Document& d) -> Status {
    const pdfium::Api& a = pdfium::api();
    for (uint32_t index : *list) {
      auto page_or = load_document_page(d, index);
      if (!page_or) return std::unexpected(page_or.error());
      pdfium::Page page = std::move(*page_or);
      // Starting from the current box makes repeated crops add up: a margin of 10 applied twice
      // takes off 20.
      auto box = current_page_box(page.get());
      if (!box) return std::unexpected(box.error());
      // Margins that cross each other leave a negative width, which the
      // minimum refuses as well.
      BoxEdges cropped = crop_box(*box, margins, page_quarter_turns(page.get()));
      // A side of exactly 18 passes: a width of 100 allows margins of 41 left and right.
      if (cropped.right - cropped.left < kMinCroppedSide || cropped.top - cropped.bottom < kMinCroppedSide) {
        return std::unexpected(app_error("INVALID_MARGINS"));
      }
      a.FPDFPage_SetCropBox(page.get(), cropped.left, cropped.bottom, cropped.right, cropped.top);
    }
    return {};
  }, std::move(kept), std::move(sizes));
}

}  // namespace qv
