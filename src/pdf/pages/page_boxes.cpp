#include "pdf/pages/page_boxes.h"

#include <algorithm>

#include "pdf/pdfium/error.h"
#include "pdf/pdfium/library.h"

namespace qv {

Result<BoxEdges> current_page_box(FPDF_PAGE page) {
  const pdfium::Api& a = pdfium::api();
  float l = 0, b = 0, r = 0, t = 0;
  if (!a.FPDFPage_GetCropBox(page, &l, &b, &r, &t) && !a.FPDFPage_GetMediaBox(page, &l, &b, &r, &t)) {
    // Both calls read the page's own dictionary only; a page whose boxes
    // stand on the page tree above it still has a visible box.
    FS_RECTF visible{};
    if (!a.FPDF_GetPageBoundingBox(page, &visible)) {
      return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::call_failed("FPDFPage_GetMediaBox")));
    }
    l = visible.left;
    b = visible.bottom;
    r = visible.right;
    t = visible.top;
  }
  return BoxEdges{std::min(l, r), std::min(b, t), std::max(l, r), std::max(b, t)};
}

int page_quarter_turns(FPDF_PAGE page) {
  int turns = pdfium::api().FPDFPage_GetRotation(page);
  return turns >= 0 && turns <= 3 ? turns : 0;
}

}  // namespace qv
