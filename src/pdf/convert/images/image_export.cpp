/*
 * Renders a document page on the engine and turns four-byte pixels into PNG, JPEG or WebP file
 * bytes. The render step needs the engine context; the encoders work only on the pixels, size and
 * settings handed to them and keep no state between calls. One dispatcher picks the encoder by
 * kind. JPEG output is patched afterwards to carry its resolution, while WebP output is taken
 * apart and rebuilt around its lossless bitstream.
 */
#include "pdf/convert/images/image_export.h"

#include <webp/encode.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/jpeg_codec.h"
#include "base/png_encode.h"
#include "pdf/engine/document.h"
#include "pdf/engine/jobs.h"

namespace qv::convert {

namespace {

// The JFIF header turbojpeg writes right after SOI: FF E0, length 16,
// "JFIF\0", version (2 bytes), units, x density, y density, thumbnail size.
void image_export_set_jfif_density(std::vector<uint8_t>& jpeg, uint32_t dpi) {
  static constexpr uint8_t kApp0[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
  // The 20 bytes cover SOI and the whole APP0 segment, 2 + 2 + 16, so the writes below stay in
  // range. Data that starts differently is left untouched, without an error.
  if (jpeg.size() < 20 || std::memcmp(jpeg.data(), kApp0, sizeof kApp0) != 0) return;
  // The density fields are 16-bit big-endian: 300 dpi is stored as 01 2C for both x and y, and
  // larger values stop at 65535.
  uint16_t d = dpi > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(dpi);
  jpeg[13] = 1;  // dots per inch
  jpeg[14] = static_cast<uint8_t>(d >> 8);
  jpeg[15] = static_cast<uint8_t>(d & 0xFF);
  jpeg[16] = static_cast<uint8_t>(d >> 8);
  jpeg[17] = static_cast<uint8_t>(d & 0xFF);
}

void image_export_put_u32le(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t image_export_get_u32le(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The VP8L chunk's payload of a WebP file the encoder wrote.
std::span<const uint8_t> image_export_find_vp8l(std::span<const uint8_t> file) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WEBP", 4) != 0) {
    return {};
  }
  size_t pos = 12;
  while (pos + 8 <= file.size()) {
    uint32_t len = image_export_get_u32le(file.data() + pos + 4);
    // Compares by subtraction, which the loop condition keeps from going below zero, so a huge
    // length can't wrap around.
    if (len > file.size() - pos - 8) return {};
    if (std::memcmp(file.data() + pos, "VP8L", 4) == 0) return file.subspan(pos + 8, len);
    // Chunks are padded to an even length: a 13-byte payload moves pos on by 8 + 13 + 1 = 22.
    pos += 8 + size_t(len) + (len & 1);
  }
  return {};
}

}  // namespace

Result<ExportPageImage> page_image_job(EngineContext& ctx, uint32_t doc, uint32_t page, uint32_t dpi) {
  // PDF space has 72 points to the inch, so 144 dpi gives a scale of 2.
  float scale = static_cast<float>(dpi) / 72.0f;
  auto image = render_page_bounded_bgra(ctx, doc, page, scale);
  if (!image) return std::unexpected(image.error());
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  return ExportPageImage{std::move(*image), (*found)->revision};
}

Result<std::vector<uint8_t>> encode_export_jpeg(uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                                                uint8_t quality, uint32_t dpi, PixelOrder order) {
  if (width >= kMaxJpegSide || height >= kMaxJpegSide) return fail("RENDER_TOO_LARGE");
  // The product is taken in 64 bits, as 40000 × 40000 × 4 would wrap in 32. Rows must be packed,
  // with no padding between them.
  if (width == 0 || height == 0 || uint64_t(width) * height * 4 != rgba.size()) {
    return fail(app_error("ENCODE_FAILED", "image data does not match the image size"));
  }
  auto encoded = encode_jpeg(rgba, width, height, order == PixelOrder::Bgra ? JpegPixels::bgrx : JpegPixels::rgbx, quality,
                             /*accurate_dct=*/true);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  std::vector<uint8_t> bytes = std::move(*encoded);
  image_export_set_jfif_density(bytes, dpi);
  return bytes;
}

Result<std::vector<uint8_t>> encode_export_webp(uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                                                PixelOrder order) {
  if (width >= kMaxWebpSide || height >= kMaxWebpSide) return fail("RENDER_TOO_LARGE");
  if (width == 0 || height == 0 || uint64_t(width) * height * 4 != rgba.size()) {
    return std::unexpected(app_error("ENCODE_FAILED", "image data does not match the image size"));
  }
  // Alpha is dropped, not blended: the red, green and blue stay as rendered.
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  // Byte offsets of the outer channels: 2 and 0 for Bgra, 0 and 2 otherwise. Green sits at 1
  // either way.
  const size_t red = order == PixelOrder::Bgra ? 2 : 0, blue = 2 - red;
  for (size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3) {
    rgb[j] = rgba[i + red];
    rgb[j + 1] = rgba[i + 1];
    rgb[j + 2] = rgba[i + blue];
  }
  WebPConfig config;
  if (!WebPConfigInit(&config)) return std::unexpected(app_error("ENCODE_FAILED", "WebP encoder version mismatch"));
  config.lossless = 1;
  config.exact = 1;
  // With lossless set, this trades encoding time for file size and doesn't alter the pixels.
  config.quality = 75;
  config.method = 4;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return std::unexpected(app_error("ENCODE_FAILED", "WebP encoder version mismatch"));
  // Set before the import, which would otherwise convert the pixels to YUV and lose colour detail.
  picture.use_argb = 1;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  // From here on each return has to run this first, since picture and writer own memory that no
  // destructor frees.
  auto cleanup = [&] {
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
  };
  if (!WebPPictureImportRGB(&picture, rgb.data(), static_cast<int>(width) * 3)) {
    cleanup();
    return std::unexpected(app_error("ENCODE_FAILED", "WebP encoder: out of memory"));
  }
  rgb = {};
  if (!WebPEncode(&config, &picture)) {
    std::string text = "WebP encoder error " + std::to_string(static_cast<int>(picture.error_code));
    cleanup();
    return std::unexpected(app_error("ENCODE_FAILED", text));
  }
  // The file is written here from the bitstream alone, so that it is always
  // the simple lossless layout whatever chunks the library would add.
  auto bitstream = image_export_find_vp8l(std::span<const uint8_t>(writer.mem, writer.size));
  if (bitstream.empty()) {
    cleanup();
    return std::unexpected(app_error("ENCODE_FAILED", "WebP encoder wrote no lossless bitstream"));
  }
  uint32_t length = static_cast<uint32_t>(bitstream.size());
  std::vector<uint8_t> file;
  file.reserve(20 + size_t(length) + 1);
  file.insert(file.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8-byte header: it counts 4 for WEBP, 8 for the chunk header,
  // then payload and padding. A 101-byte payload gives 114 here, 101 in the chunk length and a
  // 122-byte file.
  image_export_put_u32le(file, 12 + length + (length & 1));
  file.insert(file.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  image_export_put_u32le(file, length);
  file.insert(file.end(), bitstream.begin(), bitstream.end());
  if (length & 1) file.push_back(0);
  // Must wait until now, because bitstream is a view into the writer's memory and has only just
  // been copied out.
  cleanup();
  // The header's alpha-is-used bit (bit 28 after the signature) is cleared:
  // the pixels were imported without alpha.
  if (file.size() > 24) file[24] &= 0xEF;
  return file;
}

Result<std::vector<uint8_t>> encode_export_image(ExportKind kind, const BgraImage& page, uint32_t dpi, uint8_t quality,
                                                 PixelOrder order) {
  switch (kind) {
    case ExportKind::Png:
      return encode_png(page.width, page.height, page.pixels, dpi, order);
    case ExportKind::Jpg:
      return encode_export_jpeg(page.width, page.height, page.pixels, quality, dpi, order);
    case ExportKind::Webp:
      return encode_export_webp(page.width, page.height, page.pixels, order);
    default:
      return std::unexpected(app_error("ENCODE_FAILED", "not an image kind"));
  }
}

}  // namespace qv::convert
