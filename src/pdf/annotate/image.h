#pragma once
// The pixel size of PNG and JPEG data read from their headers without
// decoding pixels (signature store, image stamps), and the full PNG decode
// of an image stamp's picture, with the annotation commands' error codes.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/image_file.h"

namespace qv {

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Data beginning 0x89 'P' 'N' 'G' is read as PNG up to its first image data
// chunk ("IMAGE_INVALID" with the decoder's text when it refuses); all other
// data goes to read_jpeg_header.
Result<ImageSize> probe_image_size(std::span<const uint8_t> data);

// The first frame header of JPEG data. "IMAGE_UNSUPPORTED" for data that
// does not begin 0xFF 0xD8; "IMAGE_INVALID" for data without a reachable
// frame header, with one cut short or of zero size.
Result<JpegHeader> read_jpeg_header(std::span<const uint8_t> data);

// A PNG decoded for embedding: palettes and low bit depths expanded, 16-bit
// samples reduced to 8 bits; colour samples and, when the image has one, the
// alpha channel apart.
struct DecodedPng {
  uint32_t width = 0;
  uint32_t height = 0;
  bool gray = false;            // one colour sample per pixel, else three
  std::vector<uint8_t> colour;  // rows top to bottom, no padding
  std::vector<uint8_t> alpha;   // empty when the image has no alpha channel
};

// "IMAGE_INVALID" (the decoder's text) when the header or frame does not
// decode; "IMAGE_TOO_LARGE" when a side is outside 1..max_side or the output
// size cannot be computed; "IMAGE_UNSUPPORTED" for a colour type that stays
// a palette.
Result<DecodedPng> decode_png_for_embedding(std::span<const uint8_t> data, uint32_t max_side);

}  // namespace qv
