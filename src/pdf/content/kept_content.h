#pragma once
// Content PDFium cannot write back. When PDFium regenerates a page's content
// after an edit it leaves out inline images, shadings painted with "sh" and
// text in Type 3 fonts. Before such an edit the page is prepared so that
// nothing the edit does not touch is lost: each inline image becomes an
// image XObject holding the same data (so it stays an image at the same
// index), and each text block that uses a Type 3 font becomes a form XObject
// that draws the same operators from the same graphics state. What cannot be
// kept this way is refused before anything changes.

#include <cstdint>

#include "pdf/engine/document.h"
#include "base/error.h"

namespace qv {

// Prepares the page of the document (its PDFium document is replaced when
// anything had to move) and answers the index that the edited object
// `target` has afterwards. "CONTENT_NOT_KEPT" when the page paints shadings
// directly, when the target is text in a block that uses a Type 3 font, or
// when the page's content cannot be matched with PDFium's list of objects
// while something would be lost; then nothing has changed.
Result<uint32_t> keep_unwritable_content(Document& doc, uint32_t page, uint32_t target);

// The page holding the edited object, loaded once keep_unwritable_content
// has prepared it, and the object's index there. "OBJECT_NOT_FOUND" when
// the page has no object at that index.
struct KeptObjectPage {
  pdfium::Page page;
  uint32_t index = 0;
};
Result<KeptObjectPage> load_kept_object_page(Document& doc, uint32_t page, uint32_t target);

}  // namespace qv
