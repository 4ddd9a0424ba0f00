#pragma once
// Content PDFium cannot write back. When PDFium regenerates a page's content
// after an edit it leaves out inline images, shadings painted with "sh" and
// text in Type 3 fonts. Before such an edit the page is prepared so that
// nothing the edit does not touch is lost: each inline image becomes an
// image XObject holding the same data (so it stays an image at the same
// index) for the time of the edit, after which it is put back as it was,
// and each text block that uses a Type 3 font becomes a form XObject that
// draws the same operators from the same graphics state. What cannot be
// kept this way is refused before anything changes.

#include <cstdint>

#include "pdf/engine/document.h"
#include "base/error.h"

namespace qv {

// Prepares the page of the document (its PDFium document is replaced when
// anything had to move) and answers the index that the edited object
// `target` has afterwards, and whether inline images now stand in as image
// XObjects. "CONTENT_NOT_KEPT" when the page paints shadings directly, when
// the target is text in a block that uses a Type 3 font, or when the page's
// content cannot be matched with PDFium's list of objects while something
// would be lost; then nothing has changed.
struct KeptContent {
  uint32_t index = 0;
  bool inline_images = false;  // put_back_inline_images once the edit is done
};
Result<KeptContent> keep_unwritable_content(Document& doc, uint32_t page, uint32_t target);

// The page holding the edited object, loaded once keep_unwritable_content
// has prepared it, and the object's index there. "OBJECT_NOT_FOUND" when
// the page has no object at that index.
struct KeptObjectPage {
  pdfium::Page page;
  uint32_t index = 0;
  bool inline_images = false;
};
Result<KeptObjectPage> load_kept_object_page(Document& doc, uint32_t page, uint32_t target);

// Once the edit is done and its pages are closed: each image XObject that
// keep_unwritable_content made of an inline image and that the page still
// draws becomes that inline image again, with its own parameters and data,
// where PDFium now draws the stand-in (moved with it when the edit moved
// it); the stand-ins leave the page's resources. The PDFium document is
// replaced by the result.
Status put_back_inline_images(Document& doc, uint32_t page);

}  // namespace qv
