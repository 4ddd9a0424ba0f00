#pragma once
// Baseline JPEG through libjpeg-turbo: 8-bit grey or RGB in and out. The
// encoder keeps full chroma resolution from quality 90 up and halves it in
// both directions below.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qv {

enum class JpegPixels : uint8_t {
  gray,  // 1 byte per pixel
  rgb,   // 3 bytes per pixel
  rgba,  // 4 bytes per pixel, the fourth ignored
};

// Rows top to bottom, tightly packed. The error is the encoder's text.
std::expected<std::vector<uint8_t>, std::string> encode_jpeg(std::span<const uint8_t> pixels, uint32_t width,
                                                             uint32_t height, JpegPixels format, int quality);

struct DecodedJpeg {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> samples;  // grey or RGB, rows tightly packed
};

// Decodes to grey (format gray) or RGB (any other format); an image of more
// than max_pixels is refused before its samples are allocated. The error is
// the decoder's text.
std::expected<DecodedJpeg, std::string> decode_jpeg(std::span<const uint8_t> bytes, JpegPixels format,
                                                   uint64_t max_pixels = 200'000'000);

}  // namespace qv
