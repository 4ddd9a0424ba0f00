#pragma once
// PDFium image page objects made from loaded image files.

#include "base/error.h"
#include "pdf/images/image_file.h"
#include "pdf/pdfium/handles.h"

namespace qv {

// A new image object of `document` that belongs to no page yet and has the
// identity matrix (the picture covers the unit square until transformed).
// JPEG data is embedded undecoded; RGBA pixels go in as a BGRA bitmap that
// keeps their alpha. "PDFIUM_ERROR" on failure, with nothing left behind.
Result<pdfium::PageObject> new_image_object(FPDF_DOCUMENT document, const LoadedImage& image);

}  // namespace qv
