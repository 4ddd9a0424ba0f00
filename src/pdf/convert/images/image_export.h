#pragma once
// Pages exported as image files: the render request the export worker sends
// to the engine, and the three encodings (PNG with its physical size, JPEG
// with its JFIF density, lossless WebP without alpha).

#include <cstdint>
#include <span>
#include <vector>

#include "pdf/convert/export_options.h"
#include "base/error.h"
#include "base/png_encode.h"
#include "pdf/engine/jobs.h"
#include "pdf/view/rasterize.h"

namespace qv {
struct EngineContext;
}  // namespace qv

namespace qv::convert {

// Largest side (exclusive) of a JPEG and of a WebP export.
inline constexpr uint32_t kMaxJpegSide = 65'536;
inline constexpr uint32_t kMaxWebpSide = 16'384;

// A page drawn for export, with the document revision it was drawn from.
struct ExportPageImage {
  BgraImage image;  // pixels blue, green, red, alpha
  uint64_t revision = 0;
};

// Engine job: the page rendered at dpi / 72 pixels per point (lowered by the
// raster cap). "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", "PDFIUM_ERROR".
Result<ExportPageImage> page_image_job(EngineContext& ctx, uint32_t doc, uint32_t page, uint32_t dpi);

// A baseline JFIF JPEG of 4-byte pixels (alpha ignored), chroma subsampled
// 2 × 2 below quality 90, the density recorded in dots per inch.
// "RENDER_TOO_LARGE", "ENCODE_FAILED".
Result<std::vector<uint8_t>> encode_export_jpeg(uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                                                uint8_t quality, uint32_t dpi, PixelOrder order = PixelOrder::Rgba);

// A lossless WebP of the red, green and blue of 4-byte pixels, in the simple
// file format (RIFF, WEBP, one VP8L chunk) whose header says alpha is unused.
// "RENDER_TOO_LARGE", "ENCODE_FAILED".
Result<std::vector<uint8_t>> encode_export_webp(uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                                                PixelOrder order = PixelOrder::Rgba);

// The file bytes of a rendered page for an image kind.
Result<std::vector<uint8_t>> encode_export_image(ExportKind kind, const BgraImage& page, uint32_t dpi,
                                                 uint8_t quality, PixelOrder order);

}  // namespace qv::convert
