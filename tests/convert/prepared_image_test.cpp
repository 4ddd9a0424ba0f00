// Image files made into image XObjects: JPEG headers scanned and passed
// through, PNG and WebP decoded to samples with soft masks.

#include "pdf/convert/topdf/prepared_image.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <webp/encode.h>

#include "pdf/model/helpers.h"
#include "support/image_files.h"

namespace qv::convert {
namespace {

using model::Object;

// A JPEG's headers: SOI, the given segments, then a baseline frame header.
struct JpegSpec {
  // Width and height differ, so a scanner that swapped the two fields would fail the checks for 40
  // and 30.
  uint16_t width = 40, height = 30;
  uint8_t components = 3;
  std::vector<std::vector<uint8_t>> before;  // whole segments placed before the frame header
  // The smallest scan that still counts as complete: a start-of-scan marker with length 2 and no
  // fields, two bytes of coded data, then the end-of-image marker FF D9. Tests that need an
  // unfinished file replace this tail.
  std::vector<uint8_t> tail = {0xFF, 0xDA, 0x00, 0x02, 0x11, 0x22, 0xFF, 0xD9};
};

// The length field counts its own two bytes but not the marker: five data bytes give length 7 and
// a segment of nine bytes. Data must stay within 65,533 bytes for the two-byte length to hold it.
std::vector<uint8_t> jpeg_segment(uint8_t marker, const std::vector<uint8_t>& data) {
  size_t len = data.size() + 2;
  std::vector<uint8_t> out = {0xFF, marker, uint8_t(len >> 8), uint8_t(len & 0xFF)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Segments from `before` go in as given, with no check on order or content, so a case can place
// malformed or repeated ones ahead of the frame header.
std::vector<uint8_t> jpeg_bytes(const JpegSpec& s) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  for (const auto& seg : s.before) out.insert(out.end(), seg.begin(), seg.end());
  // A frame header stores height before width, both high byte first, after the sample precision of
  // 8 bits. The component count comes last and tells a reader how many triples follow.
  std::vector<uint8_t> sof = {
      8, uint8_t(s.height >> 8), uint8_t(s.height), uint8_t(s.width >> 8), uint8_t(s.width), s.components};
  // Three bytes a component: its number, sampling factors 1 by 1, and quantisation table 0. With
  // three components the payload is 6 + 9 = 15 bytes and the segment length 17.
  for (int i = 0; i < s.components; ++i) sof.insert(sof.end(), {uint8_t(i + 1), 0x11, 0});
  auto frame = jpeg_segment(0xC0, sof);
  out.insert(out.end(), frame.begin(), frame.end());
  out.insert(out.end(), s.tail.begin(), s.tail.end());
  return out;
}

// An APP1 Exif segment with one IFD entry: orientation `value`.
std::vector<uint8_t> exif_segment(uint16_t value, bool little) {
  // These six bytes come before the TIFF header. Offsets inside the directory count from the byte
  // order mark after them, not from the start of the segment.
  std::vector<uint8_t> d = {'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](uint16_t v) {
    if (little) {
      d.push_back(uint8_t(v));
      d.push_back(uint8_t(v >> 8));
    } else {
      d.push_back(uint8_t(v >> 8));
      d.push_back(uint8_t(v));
    }
  };
  // The order of the two halves must follow the byte order as well: 8 is written 08 00 00 00 when
  // little and 00 00 00 08 when big.
  auto u32 = [&](uint32_t v) {
    if (little) {
      u16(uint16_t(v));
      u16(uint16_t(v >> 16));
    } else {
      u16(uint16_t(v >> 16));
      u16(uint16_t(v));
    }
  };
  // The byte order mark, II for little-endian and MM for big-endian, which tells the reader how to
  // take the numbers after it.
  d.push_back(little ? 'I' : 'M');
  d.push_back(little ? 'I' : 'M');
  u16(42);
  // The directory starts 8 bytes into the TIFF header: two for the byte order, two for the number
  // 42 and four for this offset.
  u32(8);
  u16(2);  // two entries: something else, then the orientation
  // An unrelated first entry of the full twelve bytes, so a reader must step through the directory
  // and compare tags to find the orientation.
  u16(0x010F);
  u16(2);
  u32(1);
  u32(0);
  u16(0x0112);
  u16(3);
  u32(1);
  // A 16-bit value sits in the first two bytes of the four-byte value field in either byte order.
  // Written with u32 instead, a big-endian 6 would land in the last two bytes and be read as 0.
  u16(value);
  u16(0);
  // A next-directory offset of zero ends the chain. The payload is then 44 bytes long and the
  // segment 48.
  u32(0);
  return jpeg_segment(0xE1, d);
}

// Twelve payload bytes, the full length of this kind of APP14 segment. The header test sets it
// against a four-byte one, which must not count as the marker.
std::vector<uint8_t> adobe_segment() { return jpeg_segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2}); }

// Keys come out in the order the dictionary yields them, so comparing with a vector checks the
// order as well as the set of keys.
std::vector<std::string> prepared_keys(const model::Dictionary& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

// A missing key and a value that is not a name both give an empty string, so a wrong dictionary
// shows up as a failed comparison rather than a null dereference.
std::string prepared_name(const model::Dictionary& d, const char* key) {
  const Object* o = d.get(key);
  return o && o->as_name() ? o->as_name()->bytes : "";
}

TEST(ScanJpegHeader, FrameAdobeAndOrientation) {
  struct Case {
    std::vector<std::vector<uint8_t>> before;
    uint8_t orientation;
    bool adobe;
  };
  // Orientations outside 1 to 8 read as 1. With two Exif segments the later valid value wins, so 3
  // then 5 gives 5, while 3 then 0 keeps 3. An APP1 segment with other content is passed by, and
  // the markers C4 and CC lie among the frame header codes but hold tables, so taking them for
  // frames would give a wrong size.
  std::vector<Case> cases = {
      {{}, 1, false},
      {{exif_segment(6, true)}, 6, false},
      {{exif_segment(8, false)}, 8, false},
      {{exif_segment(0, true)}, 1, false},
      {{exif_segment(9, false)}, 1, false},
      {{exif_segment(3, true), exif_segment(5, false)}, 5, false},
      {{exif_segment(3, true), exif_segment(0, false)}, 3, false},
      {{adobe_segment()}, 1, true},
      {{jpeg_segment(0xEE, {'A', 'd', 'o', 'b'})}, 1, false},
      {{jpeg_segment(0xE1, {'h', 't', 't', 'p', 0, 0, 'I', 'I'})}, 1, false},
      {{jpeg_segment(0xC4, {1, 2, 3}), jpeg_segment(0xCC, {1, 2})}, 1, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    JpegSpec spec;
    spec.before = cases[i].before;
    auto header = scan_jpeg_header(jpeg_bytes(spec));
    // Stops the test here on failure, because the lines below dereference the result.
    ASSERT_TRUE(header) << i;
    EXPECT_EQ(header->width, 40);
    EXPECT_EQ(header->height, 30);
    EXPECT_EQ(header->orientation, cases[i].orientation) << i;
    EXPECT_EQ(header->adobe, cases[i].adobe) << i;
  }
  // Fill bytes and restart markers are stepped over.
  auto filled = jpeg_bytes({});
  // Placed right after the start marker: two fill bytes and D3, then marker 01, then a stray zero.
  // D3 and 01 have no length field. A scanner that read one after D3 would take FF 01 as 65,281
  // and run off the end of the data.
  filled.insert(filled.begin() + 2, {0xFF, 0xFF, 0xFF, 0xD3, 0xFF, 0x01, 0x00});
  EXPECT_TRUE(scan_jpeg_header(filled));
}

TEST(ScanJpegHeader, RefusedHeaders) {
  // Success is turned into the text "ok", so a header accepted by mistake fails as a plain string
  // mismatch and error() is not called on a good result.
  auto code = [](const std::vector<uint8_t>& bytes) {
    auto r = scan_jpeg_header(bytes);
    return r ? std::string("ok") : r.error().code;
  };
  // One, three and four components have a colour space in the tests below; two and five have none.
  EXPECT_EQ(code(jpeg_bytes({.components = 2})), "UNSUPPORTED_IMAGE");
  EXPECT_EQ(code(jpeg_bytes({.components = 5})), "UNSUPPORTED_IMAGE");
  EXPECT_EQ(code(jpeg_bytes({.width = 0})), "UNSUPPORTED_IMAGE");
  EXPECT_EQ(code(jpeg_bytes({.height = 0})), "UNSUPPORTED_IMAGE");
  auto cut = jpeg_bytes({.before = {exif_segment(6, true)}});
  // Twenty bytes leave the start marker, the four-byte segment header and 14 of the 44 Exif bytes,
  // so the declared length of 46 points past the end.
  cut.resize(20);
  EXPECT_EQ(code(cut), "UNSUPPORTED_IMAGE");
  EXPECT_EQ(code({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0x00}), "UNSUPPORTED_IMAGE");  // length 0
  EXPECT_EQ(code({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0x00}), "UNSUPPORTED_IMAGE");  // length 1
  // The end marker arrives before a frame header has been seen, so there is no size to report.
  EXPECT_EQ(code({0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0x00}), "UNSUPPORTED_IMAGE");
  // A frame header shorter than six bytes.
  std::vector<uint8_t> short_frame = {0xFF, 0xD8};
  // Precision, height 1 and width 1, but no component count: five data bytes where a frame header
  // needs six.
  auto seg = jpeg_segment(0xC0, {8, 0, 1, 0, 1});
  short_frame.insert(short_frame.end(), seg.begin(), seg.end());
  // The zeros keep the file longer than the segment, so what is short here is the frame's own
  // length and not the input. A scanner that ignored the length would take one of these bytes for
  // the component count.
  short_frame.insert(short_frame.end(), {0, 0, 0, 0});
  EXPECT_EQ(code(short_frame), "UNSUPPORTED_IMAGE");
}

TEST(PrepareImage, JpegPassesThroughUnchanged) {
  JpegSpec spec;
  spec.before = {exif_segment(6, false)};
  auto bytes = jpeg_bytes(spec);
  // Bytes after the end marker do not make the file unusable. They stay in the stream and are
  // counted in Length, as the two comparisons with `bytes` check.
  bytes.insert(bytes.end(), {'t', 'r', 'a', 'i', 'l'});
  auto prepared = prepare_image(bytes);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->image.content, bytes);
  EXPECT_FALSE(prepared->soft_mask);
  // The orientation is handed back beside the image and has no key in the dictionary. The samples
  // are not turned, so applying it is left to the caller.
  EXPECT_EQ(prepared->orientation, 6);
  // The whole list is compared, so an extra entry such as Decode fails too when the picture is a
  // plain RGB one.
  EXPECT_EQ(prepared_keys(prepared->image.dict),
            (std::vector<std::string>{"Type", "Subtype", "Width", "Height", "ColorSpace", "BitsPerComponent", "Filter",
                                      "Length"}));
  EXPECT_EQ(prepared_name(prepared->image.dict, "ColorSpace"), "DeviceRGB");
  EXPECT_EQ(prepared_name(prepared->image.dict, "Filter"), "DCTDecode");
  EXPECT_EQ(prepared->image.dict.get("Length")->as_integer(), int64_t(bytes.size()));

  auto grey = prepare_image(jpeg_bytes({.components = 1}));
  EXPECT_EQ(prepared_name(grey->image.dict, "ColorSpace"), "DeviceGray");

  // Four components with the APP14 marker get a Decode array of eight numbers, a low and a high
  // for each channel. The same picture without the marker gets none.
  auto cmyk = prepare_image(jpeg_bytes({.components = 4, .before = {adobe_segment()}}));
  EXPECT_EQ(prepared_name(cmyk->image.dict, "ColorSpace"), "DeviceCMYK");
  ASSERT_TRUE(cmyk->image.dict.get("Decode"));
  EXPECT_EQ(cmyk->image.dict.get("Decode")->as_array()->items.size(), 8u);
  // Index 7 is where Length stands in the RGB list above, so with this picture Decode comes ahead
  // of it.
  EXPECT_EQ(prepared_keys(cmyk->image.dict).at(7), "Decode");
  auto plain_cmyk = prepare_image(jpeg_bytes({.components = 4}));
  EXPECT_FALSE(plain_cmyk->image.dict.get("Decode"));

  // A real JPEG named like a PNG is still a JPEG: only the content decides.
  auto real = prepare_image(test::make_jpeg(16, 8, 3));
  ASSERT_TRUE(real);
  EXPECT_EQ(real->width, 16u);
  EXPECT_EQ(real->height, 8u);
}

TEST(PrepareImage, FormatByContent) {
  auto code = [](std::vector<uint8_t> bytes) {
    auto r = prepare_image(bytes);
    return r ? std::string("ok") : r.error().code;
  };
  // Inputs of zero and one byte show that the format check looks at the size before it reads a
  // signature.
  EXPECT_EQ(code({}), "UNSUPPORTED_IMAGE");
  EXPECT_EQ(code({0xFF}), "UNSUPPORTED_IMAGE");
  // The JPEG signature matches, but the segment length is cut after its first byte, so the refusal
  // has to come from the header scan.
  EXPECT_EQ(code({0xFF, 0xD8, 0xFF, 0xC0, 0x00}), "UNSUPPORTED_IMAGE");
  EXPECT_EQ(code({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}), "UNSUPPORTED_IMAGE");
  // Twelve bytes hold the whole WebP signature and nothing else, and the next case adds one byte
  // of a chunk name. Both get past the signature and still have no picture to decode.
  EXPECT_EQ(code({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}), "UNSUPPORTED_IMAGE");
  EXPECT_EQ(code({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V'}), "UNSUPPORTED_IMAGE");
  auto png = test::make_png(4, 4, test::PngKind::Rgb);
  // The closing chunk takes 12 bytes and the image data's checksum 4, so removing 20 also takes
  // the last four bytes of compressed data.
  png.resize(png.size() - 20);  // cut inside the image data
  auto cut = prepare_image(png);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, "UNSUPPORTED_IMAGE");
  // The message must say more than the code does, so that the reason for the failure is not lost.
  EXPECT_NE(cut.error().message, "UNSUPPORTED_IMAGE");  // the decoder's text
}

// Undoes whatever filters the stream has, so the sample checks hold whether the data was deflated,
// kept from the file or left raw.
std::vector<uint8_t> prepared_samples(const model::Stream& s) { return model::decoded_stream_content(s); }

TEST(PrepareImage, PngKindsSamplesAndMasks) {
  struct Case {
    test::PngKind kind;
    uint32_t width;
    std::string space;
    bool mask;
  };
  // `mask` tells whether a soft mask is expected. Having an alpha channel is not enough: the Rgba
  // picture one pixel wide has no value below 255 and so gets none, while the one five pixels wide
  // does.
  std::vector<Case> cases = {
      {test::PngKind::Gray, 5, "DeviceGray", false},
      {test::PngKind::GrayAlpha, 5, "DeviceGray", true},
      {test::PngKind::Rgb, 5, "DeviceRGB", false},
      {test::PngKind::Rgba, 5, "DeviceRGB", true},
      {test::PngKind::Rgba, 1, "DeviceRGB", false},  // alpha 255 everywhere
      {test::PngKind::PaletteWithAlpha, 5, "DeviceRGB", true},
  };
  for (const auto& c : cases) {
    auto prepared = prepare_image(test::make_png(c.width, 3, c.kind));
    // The streamed part runs on failure alone, so error() is not called on a result that holds an
    // image.
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(prepared->width, c.width);
    EXPECT_EQ(prepared->height, 3u);
    EXPECT_EQ(prepared->orientation, 1);
    EXPECT_EQ(prepared_name(prepared->image.dict, "ColorSpace"), c.space);
    // Alpha never counts here, since it goes to the mask: a 5 by 3 RGB or RGBA picture gives 45
    // bytes and a grey one 15.
    size_t per_pixel = c.space == "DeviceGray" ? 1 : 3;
    auto samples = prepared_samples(prepared->image);
    ASSERT_EQ(samples.size(), c.width * 3 * per_pixel);
    EXPECT_EQ(prepared->soft_mask.has_value(), c.mask) << int(c.kind);
    if (c.mask) {
      EXPECT_EQ(prepared_name(prepared->soft_mask->dict, "ColorSpace"), "DeviceGray");
      auto alpha = prepared_samples(*prepared->soft_mask);
      // The mask has one byte a pixel whatever the colour space, 15 bytes for 5 by 3.
      ASSERT_EQ(alpha.size(), c.width * 3);
      // Palette alpha belongs to the palette entry and not to the pixel, so the second pixel has
      // its entry's 128 where the direct kinds have 254.
      if (c.kind != test::PngKind::PaletteWithAlpha) {
        EXPECT_EQ(alpha[0], 255);
        EXPECT_EQ(alpha[1], 254);
      } else {
        EXPECT_EQ(alpha[0], 255);
        EXPECT_EQ(alpha[1], 128);
      }
    }
    if (c.kind == test::PngKind::Rgb) {
      EXPECT_EQ(samples[3], 7);  // pixel (1, 0): red 7, green 0, blue 90
      EXPECT_EQ(samples[5], 90);
    }
    if (c.kind == test::PngKind::PaletteWithAlpha) {
      EXPECT_EQ(samples[0], 255);  // opaque red, then blue
      EXPECT_EQ(samples[5], 255);
    }
  }
}

// A 16-bit RGB PNG written sample by sample (no gamma handling).
std::vector<uint8_t> png16(uint32_t w, uint32_t h) {
  // The last field turns interlacing on, so the decoder has to put the passes back together as
  // well as reduce the depth.
  return test::write_png_rows({w, h, 16, PNG_COLOR_TYPE_RGB, true}, [&](uint32_t y, std::vector<uint8_t>& row) {
    // x counts samples and not pixels: three a pixel, two bytes each. Sample 2 of row 1 gets the
    // high byte 2 + 16 = 18.
    for (uint32_t x = 0; x < w * 3; ++x) {
      row[2 * x] = uint8_t(x + 16 * y);  // high byte
      // A low byte above the middle tells cutting from rounding: the 16-bit value 00AB becomes 0
      // when the low byte is dropped, but 1 when it is scaled to the nearest 8-bit value.
      row[2 * x + 1] = 0xAB;             // low byte
    }
  });
}

TEST(PrepareImage, SixteenBitInterlacedPngKeepsTheHighByte) {
  auto prepared = prepare_image(png16(3, 2));
  ASSERT_TRUE(prepared) << prepared.error().message;
  auto samples = prepared_samples(prepared->image);
  // 3 by 2 pixels of three samples, one byte each after the reduction.
  ASSERT_EQ(samples.size(), 18u);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 9; ++x) EXPECT_EQ(samples[y * 9 + x], uint8_t(x + 16 * y));
  }
}

TEST(PrepareImage, HostilePngHeaderRefused) {
  // A valid header declaring 1,000,000 × 1,000,000 RGBA pixels, no data.
  auto png = test::make_png(1, 1, test::PngKind::Rgba);
  // Width starts at byte 16 and height at 20, after the 8-byte signature and the chunk's length
  // and name. The four bytes 00 0F 42 40 are 1,000,000, high byte first.
  for (int i : {16, 20}) {
    png[i] = 0x00;
    png[i + 1] = 0x0F;
    png[i + 2] = 0x42;
    png[i + 3] = 0x40;
  }
  // The checksum covers the chunk's name and its 13 data bytes, 17 in all from byte 12. Left
  // stale, it could get the file refused for damage before the size is looked at.
  uint32_t crc = crc32(0, png.data() + 12, 17);
  png[29] = uint8_t(crc >> 24);
  png[30] = uint8_t(crc >> 16);
  png[31] = uint8_t(crc >> 8);
  png[32] = uint8_t(crc);
  auto prepared = prepare_image(png);
  ASSERT_FALSE(prepared);
  // The code differs from that of a broken file, which shows that the declared size was the
  // reason.
  EXPECT_EQ(prepared.error().code, "IMAGE_TOO_LARGE");
}

TEST(PrepareImage, WebpLosslessAlphaAndLossy) {
  std::vector<uint8_t> rgba(6 * 4 * 4);
  for (size_t i = 0; i < 24; ++i) {
    // Red runs from 0 to 230 without wrapping, so a pixel's red value tells its position.
    rgba[4 * i] = uint8_t(i * 10);
    rgba[4 * i + 1] = 20;
    rgba[4 * i + 2] = 30;
    // Pixel 5, the last of the first row, is the one transparent pixel. A single value below 255
    // is enough to need a mask.
    rgba[4 * i + 3] = i == 5 ? 0 : 255;
  }
  uint8_t* out = nullptr;
  // The stride of 24 is six pixels of four bytes. The encoder allocates the buffer that `out`
  // points to, so it is copied and then released with the library's own WebPFree.
  size_t size = WebPEncodeLosslessRGBA(rgba.data(), 6, 4, 24, &out);
  std::vector<uint8_t> lossless(out, out + size);
  WebPFree(out);
  auto prepared = prepare_image(lossless);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared_name(prepared->image.dict, "ColorSpace"), "DeviceRGB");
  auto samples = prepared_samples(prepared->image);
  ASSERT_EQ(samples.size(), 72u);
  // Pixel 7 has red 7 * 10 = 70 and comes back exactly. The colour of the transparent pixel 5 is
  // not checked, because with its default settings the lossless encoder may change it.
  EXPECT_EQ(samples[3 * 7], 70);
  ASSERT_TRUE(prepared->soft_mask);
  auto alpha = prepared_samples(*prepared->soft_mask);
  EXPECT_EQ(alpha[5], 0);
  EXPECT_EQ(alpha[6], 255);

  std::vector<uint8_t> rgb(16 * 16 * 3, 120);
  size = WebPEncodeRGB(rgb.data(), 16, 16, 48, 80, &out);
  std::vector<uint8_t> lossy(out, out + size);
  WebPFree(out);
  auto plain = prepare_image(lossy);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->soft_mask);
  // The size alone is compared, since lossy coding does not promise the value 120 back.
  EXPECT_EQ(prepared_samples(plain->image).size(), 16u * 16 * 3);

  // Half the file keeps the signature, so the format is still recognised and the refusal comes
  // from decoding.
  lossy.resize(lossy.size() / 2);
  auto cut = prepare_image(lossy);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, "UNSUPPORTED_IMAGE");
}

// A JPEG cut short has its headers but not its scan's end: refused, not
// copied into a page that readers warn about.
TEST(PrepareImage, IncompleteJpegRefused) {
  const auto whole = test::make_jpeg(64, 64, 3);
  // The uncut file must pass both checks first. Otherwise the refusals below could have a cause
  // other than the cut.
  ASSERT_TRUE(jpeg_is_complete(whole));
  ASSERT_TRUE(prepare_image(whole));
  // The first length stops well before the end. The second removes just the last two bytes, where
  // a JPEG has its end marker, so even a file with nearly all its data is refused.
  for (size_t keep : {whole.size() / 3, whole.size() - 2}) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + ptrdiff_t(keep));
    EXPECT_FALSE(jpeg_is_complete(cut)) << keep;
    auto r = prepare_image(cut);
    ASSERT_FALSE(r) << keep;
    EXPECT_EQ(r.error().code, "UNSUPPORTED_IMAGE");
  }
  JpegSpec no_scan;
  // Headers and an end marker with no scan between them: the end marker alone does not make a file
  // complete.
  no_scan.tail = {0xFF, 0xD9};
  EXPECT_FALSE(jpeg_is_complete(jpeg_bytes(no_scan)));
}

// A few bytes can declare a picture of 16383 × 16383 pixels: refused before
// anything is allocated, with a message that says why.
TEST(PrepareImage, PicturesAboveThePixelCapRefused) {
  const uint32_t side = 16383;
  // A lossless WebP header stores width minus one in the low 14 bits and height minus one in the
  // next 14. Here both are 16382, which gives 0x0FFFBFFE, written below as FE BF FF 0F.
  const uint32_t bits = (side - 1) | ((side - 1) << 14);
  std::vector<uint8_t> vp8l = {0x2F, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
  // Zeros fill the chunk to an even 16 bytes, so its header is whole and what is missing is pixel
  // data.
  vp8l.resize(16, 0);
  std::vector<uint8_t> webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L',
                               uint8_t(vp8l.size()), 0, 0, 0};
  webp.insert(webp.end(), vp8l.begin(), vp8l.end());
  // The RIFF size leaves out the first eight bytes: the file has 20 + 16 = 36, so 28 is stored.
  // One byte is enough because the file is this small.
  webp[4] = uint8_t(webp.size() - 8);
  auto r = prepare_image(webp);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "IMAGE_TOO_LARGE");
  // The message has to name the side, so the user can see which size was too large.
  EXPECT_NE(r.error().message.find("16383"), std::string::npos) << r.error().message;
}

TEST(NewImageStream, CompressedOnlyWhenItPays) {
  // The compressed data does not keep the worst-case buffer it was made in.
  auto big = new_image_stream(2000, 2000, "DeviceGray", std::vector<uint8_t>(4'000'000, 7));
  ASSERT_TRUE(big);
  // Capacity is checked and not size, because a vector that is merely resized down keeps its first
  // allocation.
  EXPECT_LT(big->content.capacity(), 100'000u);

  auto flat = new_image_stream(10, 10, "DeviceGray", std::vector<uint8_t>(100, 7));
  ASSERT_TRUE(flat);
  // A hundred equal bytes shrink under compression, so the filter is used. The 30 varied bytes
  // below do not gain from it and are stored raw.
  EXPECT_EQ(prepared_name(flat->dict, "Filter"), "FlateDecode");
  EXPECT_EQ(prepared_keys(flat->dict), (std::vector<std::string>{"Type", "Subtype", "Width", "Height", "ColorSpace",
                                                                 "BitsPerComponent", "Length", "Filter", "DecodeParms"}));
  EXPECT_EQ(model::decoded_stream_content(*flat), std::vector<uint8_t>(100, 7));
  // Length is the stored, compressed size and not the 100 bytes of samples.
  EXPECT_EQ(flat->dict.get("Length")->as_integer(), int64_t(flat->content.size()));
  std::vector<uint8_t> noise(30);
  // The step 97 is odd, so values repeat only after 256 steps and these 30 bytes are all
  // different: 13, 110, 207, then 304 wrapped to 48.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 97 + 13);
  auto raw = new_image_stream(10, 1, "DeviceRGB", noise);
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->dict.get("Filter"));
  EXPECT_EQ(raw->content, noise);
  EXPECT_EQ(raw->dict.get("Length")->as_integer(), 30);
}

TEST(ImageFromSamples, PartialPixelsCutAndOpaqueAlphaDropped) {
  // Two pixels of grey and alpha need four bytes. The fifth, 99, is half a pixel and is cut. The
  // alphas are both 255, so no mask is made.
  auto prepared = image_from_samples(2, 1, 2, std::vector<uint8_t>{10, 255, 20, 255, 99});
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared_samples(prepared->image), (std::vector<uint8_t>{10, 20}));
  EXPECT_FALSE(prepared->soft_mask);
}


// An 8-bit grey or RGB PNG written row by row, interlaced or not, with a
// tRNS chunk or not; sample (x, y, c) is x * 5 + y * 3 + c * 40.
struct PngSpec {
  int color_type = PNG_COLOR_TYPE_GRAY;
  bool interlaced = false;
  bool transparent = false;
};

// Sums above 255 wrap: at (29, 19) the third channel is 145 + 57 + 80 = 282, stored as 26. Writer
// and checks share this function, so they agree on it.
uint8_t png_spec_sample(uint32_t x, uint32_t y, uint32_t c) { return uint8_t(x * 5 + y * 3 + c * 40); }

std::vector<uint8_t> png_of_spec(uint32_t w, uint32_t h, const PngSpec& spec) {
  test::PngRows layout{w, h, 8, spec.color_type, spec.interlaced};
  // The transparent colour is that of pixel (0, 0): 0, 40, 80. No other pixel of the 21 by 13
  // picture has it, so the mask comes from a single pixel.
  if (spec.transparent) layout.transparent = {png_spec_sample(0, 0, 0), png_spec_sample(0, 0, 1), png_spec_sample(0, 0, 2)};
  const uint32_t channels = spec.color_type == PNG_COLOR_TYPE_GRAY ? 1 : 3;
  return test::write_png_rows(layout, [&](uint32_t y, std::vector<uint8_t>& row) {
    for (uint32_t x = 0; x < w; ++x) {
      for (uint32_t c = 0; c < channels; ++c) row[x * channels + c] = png_spec_sample(x, y, c);
    }
  });
}

// Reads four bytes, high byte first, with no range check: the caller must know that they are
// there.
uint32_t png_be32(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// The joined IDAT data of a PNG, and where the first IDAT chunk starts.
std::vector<uint8_t> png_idat(const std::vector<uint8_t>& png, size_t* first = nullptr) {
  std::vector<uint8_t> data;
  // Starts after the 8-byte signature. A chunk takes 12 bytes besides its data, for length, name
  // and checksum, so the loop condition makes the length and name readable before they are used.
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const uint32_t length = png_be32(png, pos);
    if (std::memcmp(png.data() + pos + 4, "IDAT", 4) == 0) {
      // `first` is set while nothing has been collected and stays untouched when there is no IDAT
      // chunk, which lets a caller start it at 0 and test for that.
      if (first && data.empty()) *first = pos;
      data.insert(data.end(), png.begin() + long(pos + 8), png.begin() + long(pos + 8 + length));
    }
    pos += 12 + length;
  }
  return data;
}

// Rewrites the chunk at `pos` with its checksum made right again.
void png_fix_crc(std::vector<uint8_t>& png, size_t pos) {
  // The length comes from the chunk itself, so a change to the data must keep its size, and the
  // fix has to come after the change.
  const uint32_t length = png_be32(png, pos);
  // The checksum covers the name and the data but not the length field, hence the start at pos + 4
  // and the four extra bytes.
  const uint32_t crc = uint32_t(crc32(0, png.data() + pos + 4, length + 4));
  for (int i = 0; i < 4; ++i) png[pos + 8 + length + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
}

// 8-bit grey and RGB PNGs without transparency keep their compressed rows
// byte for byte behind PNG predictors; the others are decoded. Every one
// gives its samples back.
TEST(PrepareImage, PngRowsKeptAsTheyAreWherePredictorsReadThem) {
  struct Case {
    PngSpec spec;
    bool kept;
    bool mask;
  };
  // The columns are the PNG, whether its compressed rows are kept, and whether a mask is expected.
  // Interlaced rows come in several passes and a transparent colour needs a mask, so neither kind
  // can be copied.
  const Case cases[] = {
      {{PNG_COLOR_TYPE_GRAY}, true, false},
      {{PNG_COLOR_TYPE_RGB}, true, false},
      {{PNG_COLOR_TYPE_RGB, true}, false, false},         // interlaced
      {{PNG_COLOR_TYPE_GRAY, false, true}, false, true},  // a transparent grey
      {{PNG_COLOR_TYPE_RGB, false, true}, false, true},   // a transparent colour
  };
  const uint32_t w = 21, h = 13;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::vector<uint8_t> file = png_of_spec(w, h, c.spec);
    auto prepared = prepare_image(file);
    ASSERT_TRUE(prepared) << i << " " << prepared.error().message;
    const uint32_t channels = c.spec.color_type == PNG_COLOR_TYPE_GRAY ? 1 : 3;
    // Checks both ways: a kept picture must equal the file's data, and a decoded one must differ
    // from it.
    EXPECT_EQ(prepared->image.content == png_idat(file), c.kept) << i;
    EXPECT_EQ(prepared->soft_mask.has_value(), c.mask) << i;
    EXPECT_EQ(prepared->image.dict.get("Length")->as_integer(), int64_t(prepared->image.content.size())) << i;
    if (c.kept) {
      const model::Dictionary* parms = prepared->image.dict.get("DecodeParms")->as_dict();
      ASSERT_TRUE(parms) << i;
      // Predictor 15 says that the rows carry PNG filter bytes. A reader finds the row length from
      // the other three entries: 21 columns of three 8-bit colours make 63 bytes plus the filter
      // byte, 64.
      EXPECT_EQ(parms->get("Predictor")->as_integer(), 15) << i;
      EXPECT_EQ(parms->get("Colors")->as_integer(), int64_t(channels)) << i;
      EXPECT_EQ(parms->get("Columns")->as_integer(), int64_t(w)) << i;
      EXPECT_EQ(parms->get("BitsPerComponent")->as_integer(), 8) << i;
    }
    const std::vector<uint8_t> samples = prepared_samples(prepared->image);
    ASSERT_EQ(samples.size(), size_t(w) * h * channels) << i;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        for (uint32_t k = 0; k < channels; ++k) {
          // The colours are compared for the masked pictures too, so the transparent pixel must
          // keep its own samples under the mask.
          ASSERT_EQ(samples[(size_t(y) * w + x) * channels + k], png_spec_sample(x, y, k)) << i << " " << x << "," << y;
        }
      }
    }
  }
}

// A PNG whose checksums hold but whose rows do not (bad zlib data, or
// fewer rows than its header declares) is never stored as it is: the
// decoder refuses it.
TEST(PrepareImage, PngWithBrokenRowsIsRefusedNotCopied) {
  const std::vector<uint8_t> good = png_of_spec(30, 20, {PNG_COLOR_TYPE_RGB});
  size_t idat = 0;
  (void)png_idat(good, &idat);
  // Offset 0 would mean that no IDAT chunk was found, and the edits below would then damage the
  // file's signature instead.
  ASSERT_GT(idat, 0u);

  std::vector<uint8_t> scrambled = good;
  // Ten bytes in is past the chunk's length and name and the two-byte zlib header, so the stream
  // still begins properly and breaks in the compressed rows.
  for (size_t i = idat + 10; i < idat + 30; ++i) scrambled[i] ^= 0x5A;
  png_fix_crc(scrambled, idat);

  std::vector<uint8_t> taller = good;  // the header declares 40 rows; the data holds 20
  // Past the signature and the chunk's length and name, byte 7 of the header data is the low byte
  // of the height, which follows four bytes of width.
  taller[8 + 8 + 7] = 40;
  png_fix_crc(taller, 8);

  for (const auto& file : {scrambled, taller}) {
    auto prepared = prepare_image(file);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().code, "UNSUPPORTED_IMAGE");
  }
}

}  // namespace
}  // namespace qv::convert
