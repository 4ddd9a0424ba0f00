/*
 * Decodes and encodes JPEG data in memory through TurboJPEG, with pixel layouts chosen by
 * JpegPixels. Both directions check the picture's size before they allocate or compress, and use
 * rows without padding. Library handles and the encoder's output buffer are held by smart
 * pointers, so every early return frees them. Failures come back as application errors that carry
 * TurboJPEG's own text where it has one.
 */
#include "base/jpeg_codec.h"

#include <turbojpeg.h>

#include <memory>

namespace qv {

namespace {

struct JpegHandleCloser {
  void operator()(void* handle) const {
    if (handle) tjDestroy(handle);
  }
};
using JpegHandle = std::unique_ptr<void, JpegHandleCloser>;

struct JpegBufferFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// The text belongs to the library, so it is copied into a string that stays valid after the handle
// is destroyed.
std::string jpeg_error_text(void* handle, std::string_view fallback) {
  const char* text = tjGetErrorStr2(handle);
  if (text && *text) return text;
  return std::string(fallback);
}

int jpeg_pixel_format(JpegPixels pixels) {
  switch (pixels) {
    case JpegPixels::gray: return TJPF_GRAY;
    case JpegPixels::rgb: return TJPF_RGB;
    // Leaves the switch for the return below, which also serves a value outside the enumeration.
    case JpegPixels::rgbx: break;
    case JpegPixels::bgrx: return TJPF_BGRX;
  }
  return TJPF_RGBX;
}

// The size in the frame header, read by the decoder that will decode it.
Result<std::pair<uint32_t, uint32_t>> jpeg_header_size(void* handle, std::span<const uint8_t> data) {
  // The call demands places for subsampling and colour space too; they are not used afterwards.
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (data.empty() || tjDecompressHeader3(handle, data.data(), static_cast<unsigned long>(data.size()), &width,
                                          &height, &subsampling, &colorspace) != 0) {
    return fail(app_error("UNSUPPORTED_IMAGE", jpeg_error_text(handle, "not a JPEG file")));
  }
  if (width <= 0 || height <= 0) return fail(app_error("UNSUPPORTED_IMAGE", "JPEG file without a size"));
  return std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

}  // namespace

Result<JpegDecoded> decode_jpeg(std::span<const uint8_t> data, JpegPixels output, uint64_t max_pixels) {
  JpegHandle handle(tjInitDecompress());
  if (!handle) return fail(app_error("UNSUPPORTED_IMAGE", "cannot create the JPEG decoder"));
  auto size = jpeg_header_size(handle.get(), data);
  if (!size) return std::unexpected(std::move(size.error()));
  const int width = static_cast<int>(size->first);
  const int height = static_cast<int>(size->second);
  // Checked on the header alone, before the sample buffer is allocated. The product is taken in 64
  // bits so that it cannot wrap.
  if (uint64_t(width) * uint64_t(height) > max_pixels) return fail(app_error("IMAGE_TOO_LARGE", "JPEG picture too large"));
  const size_t components = jpeg_pixel_bytes(output);
  JpegDecoded out;
  out.width = static_cast<uint32_t>(width);
  out.height = static_cast<uint32_t>(height);
  out.samples.resize(size_t(width) * size_t(height) * components);
  const int format = jpeg_pixel_format(output);
  // The 0 after the width is the row pitch and means rows without padding, matching the size of
  // the buffer. Giving the header's own width and height asks for no scaling.
  if (tjDecompress2(handle.get(), data.data(), static_cast<unsigned long>(data.size()), out.samples.data(), width, 0,
                    height, format, 0) != 0) {
    // A damaged tail only warns: the picture is there, partly grey.
    if (tjGetErrorCode(handle.get()) != TJERR_WARNING) {
      return fail(app_error("UNSUPPORTED_IMAGE", jpeg_error_text(handle.get(), "JPEG decoding failed")));
    }
  }
  return out;
}

Result<std::vector<uint8_t>> encode_jpeg(std::span<const uint8_t> samples, uint32_t width, uint32_t height,
                                         JpegPixels input, int quality, bool accurate_dct) {
  const size_t components = jpeg_pixel_bytes(input);
  // JPEG stores each side in 16 bits, hence the limit of 65,535.
  if (width == 0 || height == 0 || width > 65535 || height > 65535) {
    return fail(app_error("ENCODE_FAILED", "image size not supported by JPEG"));
  }
  // Only too few samples are refused; any beyond the last row are left unread.
  if (samples.size() < size_t(width) * height * components) {
    return fail(app_error("ENCODE_FAILED", "image data does not match the image size"));
  }
  JpegHandle handle(tjInitCompress());
  if (!handle) return fail(app_error("ENCODE_FAILED", "cannot create the JPEG encoder"));
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  // Colour keeps its full resolution from quality 90 up and is halved in both directions below
  // that: 90 gives 4:4:4 and 89 gives 4:2:0.
  const int subsampling = input == JpegPixels::gray ? TJSAMP_GRAY : quality >= 90 ? TJSAMP_444 : TJSAMP_420;
  // A null buffer makes TurboJPEG allocate the output itself, so it has to be released with
  // tjFree.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(handle.get(), samples.data(), static_cast<int>(width), 0, static_cast<int>(height),
                             jpeg_pixel_format(input), &buffer, &size, subsampling, quality,
                             accurate_dct ? TJFLAG_ACCURATEDCT : 0);
  // Takes ownership before the result is checked, so a buffer allocated by a failed call is freed
  // too.
  std::unique_ptr<unsigned char, JpegBufferFree> owned(buffer);
  if (rc != 0) return fail(app_error("ENCODE_FAILED", jpeg_error_text(handle.get(), "JPEG encoding failed")));
  return std::vector<uint8_t>(buffer, buffer + size);
}

}  // namespace qv
