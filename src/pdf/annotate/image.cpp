/*
 * Reads image sizes from headers and splits a decoded PNG into colour and alpha planes. A size
 * probe takes the PNG path by signature and tries anything else as JPEG, while embedding decodes
 * the whole PNG. Decoder failures leave here as the annotation commands' error codes.
 */
#include "pdf/annotate/image.h"

namespace qv {

namespace {

AppError annotation_image_error(const ImageDecodeError& e) {
  switch (e.kind) {
    case ImageDecodeError::Kind::invalid: return app_error_from_png("IMAGE_INVALID", e.text);
    case ImageDecodeError::Kind::unsupported: return app_error("IMAGE_UNSUPPORTED");
    case ImageDecodeError::Kind::too_many_pixels:
    case ImageDecodeError::Kind::too_large: break;
  }
  return app_error("IMAGE_TOO_LARGE");
}

// The header alone: libpng reads up to the first image data chunk, and the
// zero pixel limit stops it there.
Result<ImageSize> png_header_size(std::span<const uint8_t> data) {
  auto decoded = decode_png(data, ImageLimits{.max_pixels = 0});
  if (decoded) return ImageSize{decoded->width, decoded->height};
  const ImageDecodeError& e = decoded.error();
  if (e.kind == ImageDecodeError::Kind::invalid) return std::unexpected(app_error_from_png("IMAGE_INVALID", e.text));
  // The zero limit refuses a readable header as well, so an error here is the expected outcome and
  // carries the size.
  return ImageSize{e.width, e.height};
}

}  // namespace

Result<ImageSize> probe_image_size(std::span<const uint8_t> data) {
  if (is_png_signature(data)) return png_header_size(data);
  auto jpeg = read_jpeg_header(data);
  if (!jpeg) return std::unexpected(jpeg.error());
  return ImageSize{jpeg->width, jpeg->height};
}

Result<JpegHeader> read_jpeg_header(std::span<const uint8_t> d) {
  if (d.size() < 2 || d[0] != 0xFF || d[1] != 0xD8) return fail("IMAGE_UNSUPPORTED");
  auto header = find_jpeg_frame(d);
  if (!header) return fail("IMAGE_INVALID");
  return *header;
}

Result<DecodedPng> decode_png_for_embedding(std::span<const uint8_t> data, uint32_t max_side) {
  auto decoded = decode_png(data, ImageLimits{.max_side = max_side});
  if (!decoded) return std::unexpected(annotation_image_error(decoded.error()));
  // One or two channels mean grey, three or four mean colour; the even counts end in alpha.
  const size_t colour_channels = decoded->channels < 3 ? 1 : 3;
  const bool has_alpha = decoded->channels == 2 || decoded->channels == 4;
  DecodedPng out;
  out.width = decoded->width;
  out.height = decoded->height;
  out.gray = colour_channels == 1;
  if (!has_alpha) {
    // Without alpha the samples already have the wanted layout, so they are moved whole and the
    // alpha plane stays empty.
    out.colour = std::move(decoded->samples);
    return out;
  }
  const size_t count = size_t(out.width) * out.height;
  out.colour.resize(count * colour_channels);
  out.alpha.resize(count);
  const uint8_t* s = decoded->samples.data();
  uint8_t* colour = out.colour.data();
  for (size_t i = 0; i < count; ++i, s += decoded->channels) {
    for (size_t c = 0; c < colour_channels; ++c) *colour++ = s[c];
    // The sample just past the colour ones is alpha: a pixel 10, 20, 30, 128 puts three bytes in
    // colour and 128 here.
    out.alpha[i] = s[colour_channels];
  }
  return out;
}

}  // namespace qv
