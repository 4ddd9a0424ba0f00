#pragma once
// A page's current box as the crop and resize commands read it, and its
// rotation in quarter turns.

#include "base/error.h"
#include "pdf/pdfium/types.h"

namespace qv {

// {left, bottom, right, top} in the page's PDF space, left <= right and
// bottom <= top.
struct BoxEdges {
  float left = 0;
  float bottom = 0;
  float right = 0;
  float top = 0;
};

// The crop box, or the media box when the page has none, or else the
// visible box its page tree gives it; "PDFIUM_ERROR" when none can be read.
Result<BoxEdges> current_page_box(FPDF_PAGE page);

// The page's rotation in quarter turns clockwise, 0 to 3 (anything else 0).
int page_quarter_turns(FPDF_PAGE page);

}  // namespace qv
