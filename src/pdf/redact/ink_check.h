#pragma once
// The last check of applying redactions before the overlays: text ink that
// still shows inside a mark. PDFium's page text can be wrong about which
// glyphs a page draws (a font whose text mapping names other characters);
// the check on its characters then passes while the drawn word stays. This
// one looks at pixels instead: it renders the marked areas of the scrubbed
// page with and without its text objects, and a difference inside a mark
// is text that scrubbing did not remove.

#include <cstdint>
#include <set>
#include <vector>

#include "base/error.h"
#include "pdf/pdfium/handles.h"
#include "pdf/redact/marks.h"

namespace qv {

// Resolution of the check (pixels per point) and the pixels of text ink a
// mark may still hold at its edges before the page counts as unclean.
inline constexpr float kInkCheckScale = 2.0f;
inline constexpr uint32_t kInkCheckTolerance = 3;
// Marks are shrunk by this much (points) on every side: neighbouring glyphs
// may reach a little into a box drawn tightly around a word.
inline constexpr float kInkCheckInset = 1.0f;

// The marked pages (not in `skip`) on which text is left under a mark: a
// visible character of the page text whose box centre lies in a mark, or
// text ink inside a mark that no character accounts for. One page load and
// one reading of its text serve both. Engine thread.
Result<std::vector<uint32_t>> pages_with_text_ink_left(const pdfium::PdfDocument& doc, const PageMarks& marks,
                                                       const std::set<uint32_t>& skip);

// Takes off the loaded page (not the document) the text objects too far
// from every mark (view coordinates) for a character of theirs to reach
// into one, so that reading the page text afterwards goes through the few
// near the marks. True when something was taken off.
bool remove_far_text_objects(FPDF_PAGE page, const std::vector<Area>& rects);

// The same check for one page of `doc` and its marks, through
// pdfium::api(): on the engine's thread or a raster instance's.
Result<bool> text_ink_left(FPDF_DOCUMENT doc, uint32_t page, const std::vector<Area>& rects);

}  // namespace qv
