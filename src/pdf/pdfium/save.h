#pragma once
// Writing a PDFium document into memory.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "pdf/pdfium/error.h"
#include "pdf/pdfium/types.h"

namespace qv::pdfium {

// FPDF_INCREMENTAL: an update appended to the bytes the document was read from.
inline constexpr unsigned long kIncremental = 1;

// The whole document as a complete file (not an incremental update), with
// the given save flags; with a version, FPDF_SaveWithVersion writes that
// file version (17 = PDF 1.7). Without one, the file keeps the version it
// was read with (PDF 2.0 included). The trailer's /Size is PDFium's: a
// complete save may claim objects it did not write
// (model::correct_trailer_size puts it right).
std::expected<std::vector<uint8_t>, Error> save_to_bytes(FPDF_DOCUMENT doc, unsigned long flags = 0,
                                                         std::optional<int> version = std::nullopt);

}  // namespace qv::pdfium
