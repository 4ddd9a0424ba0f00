#pragma once
// Image files made into image XObjects for a new PDF: JPEG data kept as it
// is under /DCTDecode (only its headers are read), the compressed rows of an
// 8-bit grey or RGB PNG without transparency kept as they are under
// /FlateDecode with PNG predictors (an RGB PNG whose pixels are all grey
// stored grey, its rows deflated again), other PNGs and WebP decoded to grey
// or RGB samples with a grey soft mask for any alpha that is not opaque.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/image_file.h"
#include "pdf/model/object.h"

namespace qv::convert {

struct PreparedImage {
  model::Stream image;
  std::optional<model::Stream> soft_mask;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t orientation = 1;  // Exif orientation 1 to 8
};

// Largest picture decoded (PNG and WebP): 100 megapixels, 300 MB of RGB. A
// few bytes of WebP can declare 16383 × 16383 pixels.
inline constexpr uint64_t kMaxPreparedImagePixels = 100'000'000;

// The format is decided by the content. "UNSUPPORTED_IMAGE" (also for a
// JPEG without its frame header, scan or end marker), "IMAGE_TOO_LARGE"
// (more than kMaxPreparedImagePixels), "ENCODE_FAILED".
Result<PreparedImage> prepare_image(std::span<const uint8_t> bytes);
// The frame header, Adobe marker and Exif orientation, with every segment
// before it whole and 1, 3 or 4 components. "UNSUPPORTED_IMAGE".
Result<JpegHeader> scan_jpeg_header(std::span<const uint8_t> bytes);
// Interleaved 8-bit samples, 1 to 4 per pixel, as an image and soft mask.
Result<PreparedImage> image_from_samples(uint32_t width, uint32_t height, uint32_t samples_per_pixel,
                                         std::span<const uint8_t> samples);
// An 8-bit image XObject of the samples, deflated when that saves more than
// 19 bytes. "ENCODE_FAILED".
Result<model::Stream> new_image_stream(uint32_t width, uint32_t height, std::string_view color_space,
                                       std::vector<uint8_t> samples);

}  // namespace qv::convert
