#pragma once
// Whole pages as plain pixel buffers for the features that work on pixels
// (visual comparison, text recognition, image export, report pages). These
// use neither the render cache nor any scale check: callers compute the
// scale themselves.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.h"

namespace qv {

struct EngineContext;

struct BgraImage {
  uint32_t width = 0;
  uint32_t height = 0;
  // width × height × 4 bytes, rows top to bottom without padding; one byte
  // a pixel instead when `grey`.
  std::vector<uint8_t> pixels;
  // Pixels one grey byte each (white 255): drawn so for a reader that takes
  // grey anyway, which then has a quarter of the bytes to fill and pass on.
  bool grey = false;
};

// The image in grey, one byte a pixel, in place (an image already grey is
// left as it is). Luma of blue, green, red as PDFium draws them.
void make_grey(BgraImage& image);

// Most pixels render_page_bounded_bgra produces (about; rounding may add a few).
inline constexpr double kMaxRasterPixels = 100'000'000.0;

// The page at exactly the scale, pixels blue, green, red, alpha.
// "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", "PDFIUM_ERROR".
Result<BgraImage> render_page_bgra(EngineContext& ctx, uint32_t doc, uint32_t page, float scale);

// The page for image output, pixels blue, green, red, alpha; the scale is
// lowered (keeping the aspect ratio) so that the image holds about
// 100,000,000 pixels at most.
Result<BgraImage> render_page_bounded_bgra(EngineContext& ctx, uint32_t doc, uint32_t page, float scale);

// The scale render_page_bounded_bgra draws a page of w × h points at: the scale
// itself, or lower so that the image holds about 100,000,000 pixels.
float bounded_raster_scale(float width_pt, float height_pt, float scale);

}  // namespace qv
