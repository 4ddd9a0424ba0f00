#pragma once
// The JPEG decoder and encoder that redaction, the optimiser and the compare
// report use: 8-bit grey or RGB samples, rows top to bottom, no padding.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qv {

enum class JpegPixels : uint8_t { gray = 1, rgb = 3 };

struct JpegDecoded {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> samples;  // width × height × components
};

// Decodes JPEG data into grey or RGB samples. A picture with more pixels
// than `max_pixels` is refused before its samples are allocated. The error
// is the decoder's text.
std::expected<JpegDecoded, std::string> decode_jpeg(std::span<const uint8_t> data, JpegPixels output,
                                                    uint64_t max_pixels);

// The size in a JPEG file's frame header, without decoding.
std::expected<std::pair<uint32_t, uint32_t>, std::string> jpeg_size(std::span<const uint8_t> data);

// Encodes width × height × components samples (grey or RGB) at a quality
// of 1 to 100 with the standard Huffman tables; from quality 90 up the
// chroma is not subsampled, below it is subsampled 2 × 2. The error is the
// encoder's text.
std::expected<std::vector<uint8_t>, std::string> encode_jpeg(std::span<const uint8_t> samples, uint32_t width,
                                                             uint32_t height, JpegPixels input, int quality);

}  // namespace qv
