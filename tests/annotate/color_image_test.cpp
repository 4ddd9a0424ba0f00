// The image size probe and the Base64 codec: plain functions
// over tables of cases.

#include <gtest/gtest.h>

#include <cmath>

#include "pdf/annotate/base64.h"
#include "pdf/annotate/image.h"
#include "support/image_files.h"

namespace qv::test {
namespace {

// Feeds image headers and Base64 text to plain functions and checks the values or error codes they
// answer. Whole PNG and JPEG files come from the shared generators, while this helper turns a list
// of numbers into the short marker sequences that the header walk is tried on. A failed read
// carries a code, which separates damaged data of a known format from data of no supported format.
// The tests share no state.
std::vector<uint8_t> jpeg_bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> out;
  for (int v : b) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST(ImageProbe, ReadsPngAndJpegHeaders) {
  auto png = make_png(37, 11, PngKind::Rgba);
  auto size = probe_image_size(png);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 37u);
  EXPECT_EQ(size->height, 11u);

  auto jpeg = make_jpeg(20, 30, 1);
  auto header = read_jpeg_header(jpeg);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 20u);
  EXPECT_EQ(header->height, 30u);
  EXPECT_EQ(header->components, 1);
  auto jsize = probe_image_size(jpeg);
  ASSERT_TRUE(jsize);
  EXPECT_EQ(jsize->width, 20u);
}

TEST(ImageProbe, RefusesDamagedAndForeignData) {
  auto png = make_png(4, 4, PngKind::Rgb);
  // Twenty bytes hold the 8-byte signature, the chunk's length and type, and the width, but stop
  // before the height. The data is still known as PNG, so the code is IMAGE_INVALID and not
  // IMAGE_UNSUPPORTED.
  std::vector<uint8_t> cut(png.begin(), png.begin() + 20);
  auto damaged = probe_image_size(cut);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().code, "IMAGE_INVALID");
  EXPECT_NE(damaged.error().message, "IMAGE_INVALID");  // the decoder's own text

  const std::vector<std::vector<uint8_t>> unsupported = {{},
                                                         {'G', 'I', 'F', '8', '9', 'a'},
                                                         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'},
                                                         {'B', 'M', 0, 0},
                                                         {0xFF}};
  for (const auto& data : unsupported) EXPECT_EQ(probe_image_size(data).error().code, "IMAGE_UNSUPPORTED");
  EXPECT_EQ(read_jpeg_header(jpeg_bytes({0xFF, 0xD8, 0xFF, 0xC0, 0})).error().code, "IMAGE_INVALID");
}

TEST(ImageProbe, WalksJpegMarkers) {
  // Fill bytes, a Huffman table segment, a progressive frame header.
  auto progressive = jpeg_bytes({0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xC4, 0x00, 0x04, 0x01, 0x02,
                                 0xFF, 0xC2, 0x00, 0x11, 8,    0x00, 0x40, 0x00, 0x80, 3});
  // The length 00 04 counts its own two bytes, so skipping 01 02 lands on FF C2. C4 must not be
  // taken for a frame marker, although it lies among their codes. The frame stores height (00 40 =
  // 64) before width (00 80 = 128).
  auto h = read_jpeg_header(progressive);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->height, 64u);
  EXPECT_EQ(h->width, 128u);
  EXPECT_EQ(h->components, 3);

  // A segment length of 0 still moves on by two; the component count is
  // answered as stored; the frame's last byte may be the data's last.
  auto odd = jpeg_bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x11, 8, 0x00, 0x02, 0x00, 0x03, 7});
  // The frame declares 17 bytes but only 8 are there: the header is answered once the component
  // count can be read.
  auto o = read_jpeg_header(odd);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->components, 7);
  odd.pop_back();
  EXPECT_EQ(read_jpeg_header(odd).error().code, "IMAGE_INVALID");

  auto zero_height = jpeg_bytes({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8, 0x00, 0x00, 0x00, 0x10, 3});
  EXPECT_EQ(read_jpeg_header(zero_height).error().code, "IMAGE_INVALID");
  auto no_frame = jpeg_bytes({0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0x00, 0x00});
  EXPECT_EQ(read_jpeg_header(no_frame).error().code, "IMAGE_INVALID");
  // Markers without a segment, one after the other.
  auto restart = jpeg_bytes({0xFF, 0xD8, 0xFF, 0xD0, 0xFF, 0x01, 0xFF, 0xC1, 0x00, 0x11, 8, 0x00, 0x05, 0x00, 0x06, 1});
  // FF D0 and FF 01 carry no length. Were one read after FF D0, the bytes FF 01 would mean 65281
  // and the frame would be missed.
  ASSERT_TRUE(read_jpeg_header(restart));
  EXPECT_EQ(read_jpeg_header(restart)->width, 6u);
}

TEST(ImageProbe, HostileSegmentLengthsNeverReadPastTheEnd) {
  for (int n = 0; n < 300; ++n) {
    std::vector<uint8_t> data = {0xFF, 0xD8};
    // Zero to 16 bytes follow the start marker, with the top two bits set at odd places; the
    // closing FF is a marker cut off before its code.
    for (int i = 0; i < n % 17; ++i) data.push_back(static_cast<uint8_t>((n * 31 + i * 7) | ((i & 1) ? 0xC0 : 0)));
    data.push_back(0xFF);
    (void)read_jpeg_header(data);
  }
}

TEST(Base64, RoundTripsAndIsStrict) {
  // Lengths 0 to 6 meet every remainder by three, so no padding, one sign and two signs all occur.
  for (size_t n = 0; n < 7; ++n) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(i * 77 + 3));
    auto text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
  EXPECT_EQ(base64_encode(std::vector<uint8_t>{'M', 'a'}), "TWE=");
  // TWF= differs from the valid TWE= only in the unused low bits of its last character, which must
  // be zero.
  for (const char* bad : {"TWE", "TW=E", "T===", "TW E=", "TWE=TWE=", "TWF=", "TQ=a", "TW-_"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
  EXPECT_EQ(data_url_payload("data:image/png;base64,  QUJD\n"), "QUJD");
  EXPECT_EQ(data_url_payload("QUJD"), "QUJD");
  // Only the first comma ends the prefix.
  EXPECT_EQ(data_url_payload("a,b,c"), "b,c");
}

}  // namespace
}  // namespace qv::test
