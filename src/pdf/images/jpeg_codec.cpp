/*
 * Encodes raw samples to JPEG and decodes JPEG to grey or RGB samples through the TurboJPEG API.
 * Each direction checks its input, opens a codec handle for that one call and returns either the
 * data or an error text. Handles and the encoder's output sit in unique_ptr, so early returns
 * release them, and no state is kept between calls.
 */
#include "pdf/images/jpeg_codec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace qv {

namespace {

struct JpegHandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using JpegHandle = std::unique_ptr<void, JpegHandleCloser>;

// TurboJPEG allocates the encoded output itself, so it has to go back through tjFree rather than
// delete or free.
struct JpegBufferFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// Uses the library's own message when there is a handle and the text is not empty, and the
// fallback otherwise.
std::string jpeg_error_text(void* handle, const char* fallback) {
  const char* text = handle ? tjGetErrorStr2(handle) : nullptr;
  return text && *text ? std::string(text) : std::string(fallback);
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> encode_jpeg(std::span<const uint8_t> pixels, uint32_t width,
                                                             uint32_t height, JpegPixels format, int quality) {
  const int bytes_per_pixel = format == JpegPixels::gray ? 1 : format == JpegPixels::rgb ? 3 : 4;
  // A JPEG frame header stores each dimension in 16 bits, hence 65535.
  if (width == 0 || height == 0 || width > 65535 || height > 65535) {
    return std::unexpected(std::string("image size not supported by JPEG"));
  }
  // The encoder receives only a pointer, so the size must match exactly, with no row padding: 10 ×
  // 4 RGB pixels need 120 bytes.
  if (uint64_t(width) * height * uint64_t(bytes_per_pixel) != pixels.size()) {
    return std::unexpected(std::string("image data does not match the image size"));
  }
  JpegHandle handle(tjInitCompress());
  if (!handle) return std::unexpected(jpeg_error_text(nullptr, "cannot create the JPEG encoder"));
  const int pixel_format = format == JpegPixels::gray ? TJPF_GRAY : format == JpegPixels::rgb ? TJPF_RGB : TJPF_RGBX;
  // From quality 90 up, colour keeps its full resolution; below that it is halved in both
  // directions. Grey has no colour planes to reduce.
  const int subsampling = format == JpegPixels::gray ? TJSAMP_GRAY : quality >= 90 ? TJSAMP_444 : TJSAMP_420;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(handle.get(), pixels.data(), int(width), 0, int(height), pixel_format, &out, &size, subsampling,
                       std::clamp(quality, 1, 100), 0);
  // Ownership is taken before the result is checked, so a buffer left by a failed call is freed
  // too.
  std::unique_ptr<unsigned char, JpegBufferFree> owned(out);
  if (rc != 0 || !out) return std::unexpected(jpeg_error_text(handle.get(), "JPEG encoding failed"));
  return std::vector<uint8_t>(out, out + size);
}

std::expected<DecodedJpeg, std::string> decode_jpeg(std::span<const uint8_t> bytes, JpegPixels format,
                                                   uint64_t max_pixels) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<unsigned long>::max()) {
    return std::unexpected(std::string("no JPEG data"));
  }
  JpegHandle handle(tjInitDecompress());
  if (!handle) return std::unexpected(jpeg_error_text(nullptr, "cannot create the JPEG decoder"));
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                          &subsampling, &colorspace) != 0) {
    return std::unexpected(jpeg_error_text(handle.get(), "unreadable JPEG header"));
  }
  if (width <= 0 || height <= 0) return std::unexpected(std::string("empty JPEG image"));
  // The header alone gives the size, so an oversized picture is refused before its sample buffer
  // is allocated.
  if (uint64_t(width) * uint64_t(height) > max_pixels) return std::unexpected(std::string("JPEG image too large"));
  // Formats other than grey decode to three-byte RGB, including the four-byte one.
  const bool gray = format == JpegPixels::gray;
  DecodedJpeg decoded;
  decoded.width = uint32_t(width);
  decoded.height = uint32_t(height);
  decoded.samples.resize(size_t(width) * size_t(height) * (gray ? 1 : 3));
  // A pitch of 0 means tightly packed rows, matching the size reserved above. The call also
  // returns nonzero for mere warnings, so the error code has to tell them from real failures.
  if (tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), decoded.samples.data(), width,
                    0, height, gray ? TJPF_GRAY : TJPF_RGB, 0) != 0 &&
      tjGetErrorCode(handle.get()) != TJERR_WARNING) {
    // A warning (such as data that ends early) still leaves a whole image.
    return std::unexpected(jpeg_error_text(handle.get(), "JPEG decoding failed"));
  }
  return decoded;
}

}  // namespace qv
