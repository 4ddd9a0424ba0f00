#pragma once
// The PNG encoder of rendered pixels: page images for the view, exported
// pages, OCR input and layout sheets all pass through it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace qv {

// The byte order of 4-byte pixels handed to an encoder: PDFium draws blue,
// green, red, alpha; the encoders can take that order as it is.
enum class PixelOrder : uint8_t { Rgba, Bgra };

// PNG (RGBA, 8 bits) of the pixels; with a dpi, a pHYs chunk. "ENCODE_FAILED".
Result<std::vector<uint8_t>> encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                                        std::optional<uint32_t> dpi, PixelOrder order = PixelOrder::Rgba);
// The same with a zlib compression level (1 = fastest) instead of the default.
Result<std::vector<uint8_t>> encode_png_level(uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                                              std::optional<uint32_t> dpi, int zlib_level,
                                              PixelOrder order = PixelOrder::Rgba);

}  // namespace qv
