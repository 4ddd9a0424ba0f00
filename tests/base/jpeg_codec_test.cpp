// The one JPEG codec: what it encodes reads back, and each failure is the
// error record with the code its callers pass on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "base/jpeg_codec.h"

namespace qv {
namespace {

// Encodes a picture, decodes it again as colour and as grey, and checks how both directions fail.
// JPEG loses detail, so colour samples may differ by up to 4; the picture is one flat colour,
// which keeps that loss small. For grey, only the dimensions and the number of samples are
// checked. Failures must carry an exact code, while their message need only have some text.
TEST(JpegCodec, EncodedPicturesDecodeToTheirSamples) {
  std::vector<uint8_t> rgb(24 * 16 * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 200;
    rgb[i + 1] = 40;
    rgb[i + 2] = 90;
  }
  auto jpeg = encode_jpeg(rgb, 24, 16, JpegPixels::rgb, 95);
  ASSERT_TRUE(jpeg) << jpeg.error().message;
  for (JpegPixels output : {JpegPixels::rgb, JpegPixels::gray}) {
    auto decoded = decode_jpeg(*jpeg, output, 24 * 16);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->width, 24u);
    EXPECT_EQ(decoded->height, 16u);
    ASSERT_EQ(decoded->samples.size(), 24u * 16 * jpeg_pixel_bytes(output));
    if (output == JpegPixels::rgb) {
      for (size_t i = 0; i < decoded->samples.size(); ++i) EXPECT_NEAR(decoded->samples[i], rgb[i], 4) << i;
    }
  }
}

TEST(JpegCodec, FailuresAreErrorRecords) {
  std::vector<uint8_t> rgb(8 * 8 * 3, 128);
  const auto jpeg = encode_jpeg(rgb, 8, 8, JpegPixels::rgb, 80).value();
  struct Case {
    const char* what;
    Result<JpegDecoded> got;
    const char* code;
  };
  const uint8_t junk[] = {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'};
  // The limit counts pixels, not bytes: 8 * 8 = 64 is one more than the 63 allowed.
  const Case cases[] = {
      {"not a JPEG", decode_jpeg(junk, JpegPixels::rgb, 1000), "UNSUPPORTED_IMAGE"},
      {"no data", decode_jpeg({}, JpegPixels::rgb, 1000), "UNSUPPORTED_IMAGE"},
      {"more pixels than allowed", decode_jpeg(jpeg, JpegPixels::rgb, 63), "IMAGE_TOO_LARGE"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error().code, c.code) << c.what;
    EXPECT_FALSE(c.got.error().message.empty()) << c.what;
  }
  // A side of 0 is refused, as is 70000, since a JPEG stores each side in 16 bits, at most 65535.
  // The 9 by 9 picture needs 243 bytes and the buffer has 192.
  for (auto encoded : {encode_jpeg(rgb, 0, 8, JpegPixels::rgb, 80), encode_jpeg(rgb, 70000, 1, JpegPixels::rgb, 80),
                       encode_jpeg(rgb, 9, 9, JpegPixels::rgb, 80)}) {
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().code, "ENCODE_FAILED");
    EXPECT_FALSE(encoded.error().message.empty());
  }
}

}  // namespace
}  // namespace qv
