#pragma once
// The page handed to Tesseract as a file: 8-bit grey TIFF, rows packed
// with PackBits. Tesseract reads it through libtiff a row at a time, about
// 3 ms for an A4 page at 300 dpi, where the same pixels as PGM took its
// image reader 170 ms (a read call per byte); and a scanned page of text
// packs to a twentieth of its pixels, which spares writing and reading
// megabytes per page.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace qv::ocr {

// Writes `width` × `height` grey pixels (rows top to bottom, no padding; 0
// black) to the open file `fd`, from its current position at offset 0,
// with `dpi` as its resolution. "OCR_FAILED" with the system's text when a
// write fails.
Status write_grey_tiff(int fd, uint32_t width, uint32_t height, std::span<const uint8_t> pixels, uint32_t dpi);

struct GreyPixels {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// The pixels of a file write_grey_tiff wrote (kept on disk while Tesseract
// works, rather than in memory); none for anything else.
std::optional<GreyPixels> read_grey_tiff(const std::filesystem::path& path);

// One row packed with PackBits into `out` (room for row.size() +
// row.size() / 128 + 1 bytes); answers the bytes written.
size_t pack_bits_row(std::span<const uint8_t> row, uint8_t* out);

}  // namespace qv::ocr
