#pragma once
// The JPEG decoder and encoder that redaction, the optimiser, the compare
// report and the page export use: 8-bit grey, RGB or RGBX samples, rows top
// to bottom, no padding.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace qv {

// RGBX and BGRX ignore the fourth byte (the alpha of rendered pages); BGRX
// is the order PDFium draws in.
enum class JpegPixels : uint8_t { gray, rgb, rgbx, bgrx };

// The number of bytes a pixel takes.
constexpr size_t jpeg_pixel_bytes(JpegPixels pixels) {
  return pixels == JpegPixels::gray ? 1 : pixels == JpegPixels::rgb ? 3 : 4;
}

struct JpegDecoded {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> samples;  // width × height × components
};

// Decodes JPEG data into grey or RGB samples. A picture with more pixels
// than `max_pixels` is refused before its samples are allocated
// ("IMAGE_TOO_LARGE"); data the decoder refuses is "UNSUPPORTED_IMAGE" with
// the decoder's text.
Result<JpegDecoded> decode_jpeg(std::span<const uint8_t> data, JpegPixels output, uint64_t max_pixels);

// Encodes width × height pixels of `input` at a quality of 1 to 100 with the
// standard Huffman tables; from quality 90 up the chroma is not subsampled,
// below it is subsampled 2 × 2. `accurate_dct` trades speed for the exact
// transform. Fails with "ENCODE_FAILED" and the encoder's text.
Result<std::vector<uint8_t>> encode_jpeg(std::span<const uint8_t> samples, uint32_t width, uint32_t height,
                                         JpegPixels input, int quality, bool accurate_dct = false);

}  // namespace qv
