#pragma once
// Writing a PDFium document into memory.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "pdf/pdfium/error.h"
#include "pdf/pdfium/types.h"

namespace qv::pdfium {

// The whole document as a complete file (not an incremental update), with
// the given save flags; with a version, FPDF_SaveWithVersion writes that
// file version (17 = PDF 1.7).
std::expected<std::vector<uint8_t>, Error> save_to_bytes(FPDF_DOCUMENT doc, unsigned long flags = 0,
                                                         std::optional<int> version = std::nullopt);

}  // namespace qv::pdfium
