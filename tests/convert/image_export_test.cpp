// Pages exported as PNG, JPEG and lossless WebP: resolution and quality,
// metadata, size limits and the WebP file layout.

#include "pdf/convert/images/image_export.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <cstring>

#include "pdf/engine/jobs.h"
#include "pdf/view/render.h"
#include "support/engine_support.h"
#include "support/pdf_builder.h"

namespace qv::convert {
namespace {

// A repeatable RGBA pattern whose channels wrap at 256. The seed shifts only red and green. With
// seed 0, pixel 1 is 7, 13, 199, 255.
std::vector<uint8_t> export_pattern(uint32_t w, uint32_t h, uint32_t seed = 0) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    px[4 * i] = uint8_t(i * 7 + seed);
    px[4 * i + 1] = uint8_t(i * 13 + seed * 3);
    px[4 * i + 2] = uint8_t(200 - i);
    px[4 * i + 3] = uint8_t(i % 3 == 0 ? 0 : 255);  // alpha that must not blend into the colours
  }
  return px;
}

// Fields stay zero when their segment is not found, so a missing JFIF header or frame header fails
// the comparisons in the test.
struct JpegFacts {
  uint8_t sof = 0;
  uint8_t density_unit = 0;
  uint16_t x_density = 0, y_density = 0;
  uint8_t luma_sampling = 0;  // h << 4 | v of the first component
};

// Walks the marker segments from just after the two-byte start marker and stops at the first frame
// header, since everything checked here comes no later than that.
JpegFacts jpeg_facts(const std::vector<uint8_t>& j) {
  JpegFacts f;
  size_t pos = 2;
  while (pos + 4 <= j.size() && j[pos] == 0xFF) {
    uint8_t m = j[pos + 1];
    size_t len = size_t(j[pos + 2]) << 8 | j[pos + 3];
    const uint8_t* d = j.data() + pos + 4;
    if (m == 0xE0 && std::memcmp(d, "JFIF", 5) == 0) {
      // The payload starts with "JFIF" and its zero byte, then two version bytes, which puts the
      // density unit at offset 7 and the two big-endian densities at 8 and 10.
      f.density_unit = d[7];
      f.x_density = uint16_t(d[8] << 8 | d[9]);
      f.y_density = uint16_t(d[10] << 8 | d[11]);
    }
    // Baseline, extended and progressive frames. Accepting all three lets the test see which one
    // was really written.
    if (m >= 0xC0 && m <= 0xC2) {
      f.sof = m;
      // Precision, height, width and component count take six bytes and the component id one, so
      // the first sampling byte is at offset 7.
      f.luma_sampling = d[7];
      break;
    }
    // The length counts its own two bytes but not the marker's. A JFIF segment of length 16 moves
    // the position from 2 to 20.
    pos += 2 + len;
  }
  return f;
}

// A missing value takes the default, while a given zero is a real value and is raised to the
// minimum. Resolutions are held to 36–1200 and qualities to 30–100.
TEST(ExportOptionsResolve, DpiAndQuality) {
  EXPECT_EQ(resolve_export_dpi(std::nullopt), 150u);
  EXPECT_EQ(resolve_export_dpi(0), 36u);
  EXPECT_EQ(resolve_export_dpi(35), 36u);
  EXPECT_EQ(resolve_export_dpi(300), 300u);
  EXPECT_EQ(resolve_export_dpi(5000), 1200u);
  EXPECT_EQ(resolve_export_quality(std::nullopt), 90);
  EXPECT_EQ(resolve_export_quality(0), 30);
  EXPECT_EQ(resolve_export_quality(255), 100);
  EXPECT_EQ(resolve_export_quality(75), 75);
}

TEST(ImageExport, JpegIsBaselineWithDensityAndSubsamplingByQuality) {
  auto px = export_pattern(33, 17);
  // The two qualities sit on either side of the switch in subsampling: 0x22 stores colour at half
  // resolution both ways, 0x11 at full.
  for (uint8_t quality : {89, 90}) {
    auto jpeg = encode_export_jpeg(33, 17, px, quality, 150);
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    JpegFacts f = jpeg_facts(*jpeg);
    EXPECT_EQ(f.sof, 0xC0);
    EXPECT_EQ(f.density_unit, 1);
    EXPECT_EQ(f.x_density, 150);
    EXPECT_EQ(f.y_density, 150);
    EXPECT_EQ(f.luma_sampling, quality < 90 ? 0x22 : 0x11) << int(quality);
  }
  // The pixels come back (lossy, alpha ignored).
  auto jpeg = encode_export_jpeg(33, 17, px, 100, 72);
  tjhandle tj = tjInitDecompress();
  std::vector<uint8_t> back(33 * 17 * 3);
  // A pitch of 0 means tightly packed rows, here 33 * 3 = 99 bytes, which matches the size of the
  // buffer.
  ASSERT_EQ(tjDecompress2(tj, jpeg->data(), jpeg->size(), back.data(), 33, 0, 17, TJPF_RGB, 0), 0);
  tjDestroy(tj);
  int worst = 0;
  for (size_t i = 0; i < 33 * 17; ++i) {
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(back[3 * i + c]) - int(px[4 * i + c])));
  }
  EXPECT_LT(worst, 48);
}

TEST(ImageExport, SizeLimits) {
  // The limits are checked before anything is encoded.
  EXPECT_EQ(encode_export_jpeg(65536, 1, {}, 90, 150).error().code, "RENDER_TOO_LARGE");
  EXPECT_EQ(encode_export_jpeg(1, 65536, {}, 90, 150).error().code, "RENDER_TOO_LARGE");
  // One pixel less gets past the size limit and fails with another code, which pins the limit at
  // exactly 65535.
  EXPECT_EQ(encode_export_jpeg(65535, 1, {}, 90, 150).error().code, "ENCODE_FAILED");
  EXPECT_EQ(encode_export_webp(16384, 1, {}).error().code, "RENDER_TOO_LARGE");
  EXPECT_EQ(encode_export_webp(1, 16384, {}).error().code, "RENDER_TOO_LARGE");
  EXPECT_EQ(encode_export_webp(16384, 1, {}).error().message, "RENDER_TOO_LARGE");
  // 16383 is the longest side libwebp encodes, so this width must succeed with real pixels.
  auto widest = encode_export_webp(16383, 1, export_pattern(16383, 1));
  EXPECT_TRUE(widest);

  // A 612 × 14,400-point page at 150 dpi, and a 72 × 14,400-point page at
  // 1200 dpi lowered by the raster cap.
  auto tall = page_pixel_size(612, 14400, bounded_raster_scale(612, 14400, 150.0f / 72.0f));
  // 612 * 150 / 72 = 1275 and 14400 * 150 / 72 = 30000, so the cap leaves this page alone.
  EXPECT_EQ(tall, std::make_pair(1275, 30000));
  // Uncapped this would be 1200 × 240000. The capped size is about 100 million pixels and keeps
  // the 1:200 shape, with a small tolerance for rounding.
  auto capped = page_pixel_size(72, 14400, bounded_raster_scale(72, 14400, 1200.0f / 72.0f));
  EXPECT_NEAR(capped.first, 707, 1);
  EXPECT_NEAR(capped.second, 141421, 2);
}

// Reads a little-endian number, the byte order of RIFF sizes and of the VP8L header. The caller
// makes sure four bytes are there.
uint32_t webp_u32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(ImageExport, WebpSimpleLosslessLayoutAndExactColours) {
  bool saw_odd = false, saw_even = false;
  // The compressed length cannot be chosen directly, so sizes and patterns vary until both an odd
  // and an even payload have been seen, within 40 tries.
  for (uint32_t seed = 0; seed < 40 && !(saw_odd && saw_even); ++seed) {
    uint32_t w = 9 + seed % 5, h = 7 + seed % 3;
    auto px = export_pattern(w, h, seed);
    auto webp = encode_export_webp(w, h, px);
    ASSERT_TRUE(webp) << webp.error().message;
    const auto& f = *webp;
    ASSERT_GE(f.size(), 25u);
    EXPECT_EQ(std::memcmp(f.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(f.data() + 8, "WEBPVP8L", 8), 0);
    uint32_t length = webp_u32(f, 16);
    // The RIFF size leaves out its own first 8 bytes, and an odd payload is padded to even. For a
    // length of 51 it is 12 + 51 + 1 = 64, and the file has 72 bytes.
    EXPECT_EQ(webp_u32(f, 4), 12 + length + (length & 1));
    EXPECT_EQ(f.size(), 20 + length + (length & 1));
    if (length & 1) {
      saw_odd = true;
      EXPECT_EQ(f.back(), 0);
    } else {
      saw_even = true;
    }
    EXPECT_EQ(f[20], 0x2F);
    // After the signature byte come 14 bits of width less one, 14 of height less one, the alpha
    // flag and three version bits.
    uint32_t header = webp_u32(f, 21);
    EXPECT_EQ(header & 0x3FFF, w - 1);
    EXPECT_EQ((header >> 14) & 0x3FFF, h - 1);
    EXPECT_EQ((header >> 28) & 1, 0u);  // alpha not used
    EXPECT_EQ(header >> 29, 0u);        // version 0
    int dw = 0, dh = 0;
    uint8_t* rgb = WebPDecodeRGB(f.data(), f.size(), &dw, &dh);
    ASSERT_NE(rgb, nullptr);
    ASSERT_EQ(uint32_t(dw), w);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      // Equality is exact even where the source alpha is 0, so colours under transparent pixels
      // must survive.
      ASSERT_EQ(rgb[3 * i], px[4 * i]) << i;
      ASSERT_EQ(rgb[3 * i + 1], px[4 * i + 1]);
      ASSERT_EQ(rgb[3 * i + 2], px[4 * i + 2]);
    }
    WebPFree(rgb);
  }
  EXPECT_TRUE(saw_odd);
  EXPECT_TRUE(saw_even);
}

TEST(ImageExport, PngKeepsAlphaAndStatesDpi) {
  BgraImage page{4, 3, export_pattern(4, 3)};
  // PNG states density in pixels per metre: 150 / 0.0254 = 5905.5, rounded to 5906, and 300 /
  // 0.0254 gives 11811.
  for (auto [dpi, ppm] : {std::pair{150u, 5906u}, std::pair{300u, 11811u}}) {
    auto png = encode_export_image(ExportKind::Png, page, dpi, 90, PixelOrder::Rgba);
    ASSERT_TRUE(png);
    std::string text(png->begin(), png->end());
    size_t at = text.find("pHYs");
    ASSERT_NE(at, std::string::npos);
    // The chunk data follows its four-letter type: a big-endian x density, the y density, then the
    // unit at offset 12.
    uint32_t x = uint32_t((*png)[at + 4]) << 24 | uint32_t((*png)[at + 5]) << 16 | uint32_t((*png)[at + 6]) << 8 |
                 (*png)[at + 7];
    EXPECT_EQ(x, ppm);
    EXPECT_EQ((*png)[at + 12], 1);  // metre
    // The 8-byte signature, chunk length and type, width, height and bit depth fill bytes 0 to 24,
    // so the colour type is byte 25.
    EXPECT_EQ((*png)[25], 6);       // colour type RGBA
  }
}

// Pages come from the engine blue first; every encoder takes them as they
// are and writes the same file as for the same pixels red first.
TEST(ImageExport, BlueFirstPixelsEncodeAsTheSameFile) {
  const uint32_t w = 9, h = 5;
  std::vector<uint8_t> rgba = export_pattern(w, h, 4), bgra = rgba;
  // Swapping bytes 0 and 2 of each pixel exchanges red and blue and leaves green and alpha in
  // place.
  for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  for (ExportKind kind : {ExportKind::Png, ExportKind::Jpg, ExportKind::Webp}) {
    auto red_first = encode_export_image(kind, BgraImage{w, h, rgba}, 150, 90, PixelOrder::Rgba);
    auto blue_first = encode_export_image(kind, BgraImage{w, h, bgra}, 150, 90, PixelOrder::Bgra);
    ASSERT_TRUE(red_first && blue_first) << static_cast<int>(kind);
    EXPECT_EQ(*red_first, *blue_first) << static_cast<int>(kind);
  }
}

TEST(ImageExport, PageImageJobRendersAtDpi) {
  test::TestEngine engine;
  uint32_t doc = engine.open(test::make_pdf_bytes({.pages = 1, .width = 612, .height = 792}));
  auto drawn = page_image_job(engine.ctx, doc, 0, 150);
  ASSERT_TRUE(drawn);
  // 612 * 150 / 72 = 1275 and 792 * 150 / 72 = 1650.
  EXPECT_EQ(drawn->image.width, 1275u);
  EXPECT_EQ(drawn->image.height, 1650u);
  EXPECT_EQ(drawn->image.pixels.size(), size_t(1275) * 1650 * 4);
  EXPECT_EQ(drawn->image.pixels[3], 255);  // opaque white
  EXPECT_EQ(drawn->revision, 1u);
  // Page indexes start at 0, so 1 is already past the end of a one-page document.
  EXPECT_EQ(page_image_job(engine.ctx, doc, 1, 150).error().code, "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(page_image_job(engine.ctx, doc + 1, 0, 150).error().code, "DOCUMENT_NOT_FOUND");
}

}  // namespace
}  // namespace qv::convert
