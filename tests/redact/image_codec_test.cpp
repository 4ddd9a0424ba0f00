// The image codec under pixel redaction: colour spaces, decoding every
// supported kind of image XObject, and storing samples back.

#include <gtest/gtest.h>

#include "pdf/model/filters.h"
#include "base/jpeg_codec.h"
#include "base/matrix.h"
#include "pdf/images/image_codec.h"
#include "base/matrix.h"
#include "pdf/images/image_codec.h"

namespace qv {
namespace {

using model::Array;
using model::Dictionary;
using model::Object;
using model::ObjectModel;
using model::Stream;

// Follows an image through the codec: color_space_components gives the number of samples per
// pixel, decode_image_xobject turns a stream into raw samples, and store_image_pixels writes
// samples back under a copy of the source's keys. The helpers build image streams and a
// predictable gradient, and the tests then change single dictionary entries to reach one rule at a
// time. Lossless round trips are compared byte for byte, while JPEG ones are checked by size or
// within a tolerance.
Object names(std::initializer_list<const char*> items) {
  Array a;
  for (const char* n : items) a.items.push_back(Object::name(n));
  return Object(std::move(a));
}

TEST(ColorSpaceComponents, NamesArraysAndProfiles) {
  ObjectModel m;
  Stream icc3{Dictionary{{"N", Object::integer(3)}}, {}};
  // A profile with two components is well formed as an object, but its count is refused, unlike
  // the one with three.
  Stream icc2{Dictionary{{"N", Object::integer(2)}}, {}};
  model::ObjectId icc3_id = m.add_object(Object(icc3));
  model::ObjectId icc2_id = m.add_object(Object(icc2));
  model::ObjectId rgb_ref = m.add_object(Object::name("DeviceRGB"));
  // Stored as an object of its own, so that the DeviceN case passes only if the reference to the
  // list of names is resolved before counting.
  model::ObjectId device_n_names = m.add_object(names({"Cyan", "Magenta"}));

  struct Case {
    Object space;
    std::optional<uint64_t> want;
  };
  // A DeviceN space has as many components as it lists names, so an empty or absent list gives no
  // answer. ICCBased takes /N from the profile stream and fails when a plain integer stands in its
  // place. Names are case-sensitive.
  std::vector<Case> cases = {
      {Object::name("DeviceGray"), 1},
      {Object::name("CalGray"), 1},
      {Object::name("Indexed"), 1},
      {Object::name("G"), 1},
      {Object::name("I"), 1},
      {Object::name("DeviceRGB"), 3},
      {Object::name("CalRGB"), 3},
      {Object::name("Lab"), 3},
      {Object::name("RGB"), 3},
      {Object::name("DeviceCMYK"), 4},
      {Object::name("CMYK"), 4},
      {Object::name("Pattern"), std::nullopt},
      {Object::name("devicergb"), std::nullopt},
      {Object::reference(rgb_ref), 3},
      {names({"Indexed", "DeviceRGB"}), 1},
      {names({"I"}), 1},
      {names({"CalGray"}), 1},
      {names({"Separation"}), 1},
      {names({"Lab"}), 3},
      {names({"CalRGB"}), 3},
      {names({"DeviceRGB"}), 3},
      {names({"Pattern"}), std::nullopt},
      {Object(Array{{Object::name("DeviceN"), names({"A", "B", "C"})}}), 3},
      {Object(Array{{Object::name("DeviceN"), Object::reference(device_n_names)}}), 2},
      {Object(Array{{Object::name("DeviceN"), Object(Array{})}}), std::nullopt},
      {names({"DeviceN"}), std::nullopt},
      {Object(Array{{Object::name("ICCBased"), Object::reference(icc3_id)}}), 3},
      {Object(Array{{Object::name("ICCBased"), Object::reference(icc2_id)}}), std::nullopt},
      {Object(Array{{Object::name("ICCBased"), Object::integer(3)}}), std::nullopt},
      {Object(Array{}), std::nullopt},
      {Object(Array{{Object::integer(1)}}), std::nullopt},
      {Object::integer(3), std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(color_space_components(m, &cases[i].space), cases[i].want) << "case " << i;
  }
  EXPECT_EQ(color_space_components(m, nullptr), std::nullopt);
}

Stream image_stream(int64_t w, int64_t h, Object space, int64_t bits, std::vector<uint8_t> data,
                    std::optional<Object> filter = std::nullopt) {
  // The order of the keys matters: a later test expects Width to be the third key after the image
  // has been stored.
  Dictionary d{{"Type", Object::name("XObject")}, {"Subtype", Object::name("Image")},
               {"Width", Object::integer(w)},     {"Height", Object::integer(h)},
               {"ColorSpace", std::move(space)},  {"BitsPerComponent", Object::integer(bits)}};
  if (filter) d.set("Filter", *filter);
  return Stream{std::move(d), std::move(data)};
}

std::vector<uint8_t> rgb_gradient(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Red follows x and green follows y, so swapped channels or mixed-up rows and columns change
      // the bytes. At width 5 red runs 0, 51, 102, 153, 204.
      px.push_back(uint8_t(x * 255 / w));
      px.push_back(uint8_t(y * 255 / h));
      px.push_back(128);
    }
  return px;
}

TEST(DecodeImageXObject, FlateRgbAndRaw) {
  ObjectModel m;
  auto px = rgb_gradient(5, 3);
  auto flate = image_stream(5, 3, Object::name("DeviceRGB"), 8, model::flate_encode(px), Object::name("FlateDecode"));
  auto d = decode_image_xobject(m, flate);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->samples, px);
  EXPECT_EQ(d->width, 5u);
  EXPECT_EQ(d->height, 3u);
  EXPECT_EQ(d->components, 3u);
  EXPECT_EQ(d->bits_per_component, 8);
  EXPECT_FALSE(d->from_jpeg);
  EXPECT_FALSE(d->image_mask);

  auto raw = image_stream(5, 3, Object::name("DeviceRGB"), 8, px);
  ASSERT_TRUE(decode_image_xobject(m, raw));
  // The image needs 5 * 3 * 3 = 45 bytes. With 44 it is refused rather than padded.
  raw.content.assign(raw.content.begin(), raw.content.end() - 1);  // one byte short
  EXPECT_FALSE(decode_image_xobject(m, raw));
}

TEST(DecodeImageXObject, JpegRgbAndGray) {
  ObjectModel m;
  auto px = rgb_gradient(16, 8);
  auto jpeg = encode_jpeg(px, 16, 8, JpegPixels::rgb, 90);
  ASSERT_TRUE(jpeg);
  auto s = image_stream(16, 8, Object::name("DeviceRGB"), 8, *jpeg, Object::name("DCTDecode"));
  auto d = decode_image_xobject(m, s);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->from_jpeg);
  EXPECT_EQ(d->components, 3u);
  EXPECT_EQ(d->samples.size(), 16u * 8 * 3);

  // The JPEG still holds three channels, but the dictionary now asks for gray, and the decoded
  // samples follow the dictionary: one per pixel.
  s.dict.set("ColorSpace", Object::name("DeviceGray"));
  // The short filter name has to work like DCTDecode.
  s.dict.set("Filter", Object::name("DCT"));
  d = decode_image_xobject(m, s);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->components, 1u);
  EXPECT_EQ(d->samples.size(), 16u * 8);

  s.dict.set("Width", Object::integer(15));  // size differs from the picture's
  EXPECT_FALSE(decode_image_xobject(m, s));
}

TEST(DecodeImageXObject, RefusedKinds) {
  ObjectModel m;
  auto px = rgb_gradient(4, 4);
  auto jpeg = *encode_jpeg(px, 4, 4, JpegPixels::rgb, 80);
  // Each entry fails for a reason of its own: CMYK under DCT, filters that are not decoded here, a
  // chain with DCT in it, data that is no JPEG or no Flate stream, a space without a component
  // count, a depth of 3 bits, and a zero or negative width.
  std::vector<Stream> refused = {
      image_stream(4, 4, Object::name("DeviceCMYK"), 8, jpeg, Object::name("DCTDecode")),
      image_stream(4, 4, Object::name("DeviceRGB"), 8, jpeg, Object::name("JPXDecode")),
      image_stream(4, 4, Object::name("DeviceRGB"), 8, jpeg, Object::name("JBIG2Decode")),
      image_stream(4, 4, Object::name("DeviceRGB"), 8, jpeg, Object::name("CCITTFaxDecode")),
      image_stream(4, 4, Object::name("DeviceRGB"), 8, jpeg, Object::name("Crypt")),
      image_stream(4, 4, Object::name("DeviceRGB"), 8, jpeg, names({"FlateDecode", "DCTDecode"})),
      image_stream(4, 4, Object::name("DeviceRGB"), 8, std::vector<uint8_t>{1, 2, 3}, Object::name("DCTDecode")),
      image_stream(4, 4, Object::name("Pattern"), 8, px),
      image_stream(4, 4, Object::name("DeviceRGB"), 3, px),
      image_stream(0, 4, Object::name("DeviceRGB"), 8, px),
      image_stream(-4, 4, Object::name("DeviceRGB"), 8, px),
      image_stream(4, 4, Object::name("DeviceRGB"), 8, {1, 2, 3}, Object::name("FlateDecode")),
  };
  for (size_t i = 0; i < refused.size(); ++i) EXPECT_FALSE(decode_image_xobject(m, refused[i])) << "case " << i;
  // A stencil mask ignores its colour space and bit depth, but not DCT.
  auto stencil = image_stream(4, 4, Object::name("Pattern"), 8, std::vector<uint8_t>(4, 0xF0));
  stencil.dict.set("ImageMask", Object::boolean(true));
  auto d = decode_image_xobject(m, stencil);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->image_mask);
  EXPECT_EQ(d->bits_per_component, 1);
  EXPECT_EQ(d->components, 1u);
  // DCT yields 8-bit samples, which cannot serve as a one-bit stencil.
  stencil.dict.set("Filter", Object::name("DCTDecode"));
  EXPECT_FALSE(decode_image_xobject(m, stencil));
}

TEST(DecodeImageXObject, PixelLimit) {
  ObjectModel m;
  // 20,000 × 10,000 one-bit pixels: 25,000,000 bytes of zeros, compressed.
  std::vector<uint8_t> zeros(size_t(2500) * 10000, 0);
  auto big = image_stream(20000, 10000, Object::name("DeviceGray"), 1, model::flate_encode(zeros),
                          Object::name("FlateDecode"));
  // 200,000,000 pixels are still accepted.
  EXPECT_TRUE(decode_image_xobject(m, big));
  big.dict.set("Height", Object::integer(10001));
  EXPECT_FALSE(decode_image_xobject(m, big));
  // A real size is truncated.
  auto real = image_stream(2, 1, Object::name("DeviceGray"), 8, {1, 2});
  // Rounding 2.9 up to 3 would ask for three bytes where the stream has two, so decoding succeeds
  // only with truncation.
  real.dict.set("Width", Object::real(2.9f));
  auto d = decode_image_xobject(m, real);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 2u);
}

TEST(StoreImagePixels, FlateAndJpegForms) {
  ObjectModel m;
  auto px = rgb_gradient(8, 8);
  // The samples are passed in uncompressed although /Filter says Flate. That does no harm, because
  // store_image_pixels is given only the dictionary and takes the pixels from the DecodedImage.
  Stream source = image_stream(8, 8, Object::name("DeviceRGB"), 8, px, Object::name("FlateDecode"));
  source.dict.set("DecodeParms", Object(Dictionary{{"Predictor", Object::integer(15)}}));
  source.dict.set("Decode", Object(Array{{Object::integer(0), Object::integer(1)}}));
  DecodedImage image{px, 8, 8, 3, false, false, 8};

  auto flate = store_image_pixels(source.dict, image, false, 92);
  ASSERT_TRUE(flate);
  // The old parameters describe a predictor that the new data does not use. If they stayed, a
  // reader would undo a step that was never applied and get wrong samples. /Decode concerns the
  // meaning of the samples, so it stays.
  EXPECT_FALSE(flate->dict.has("DecodeParms"));
  EXPECT_TRUE(flate->dict.has("Decode"));
  EXPECT_TRUE(flate->dict.get("ColorSpace")->is_name("DeviceRGB"));
  auto back = decode_image_xobject(m, *flate);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->samples, px);
  // Width keeps its place among the keys.
  EXPECT_EQ(std::next(flate->dict.begin(), 2)->first, "Width");

  // The third argument asks for JPEG and the fourth is its quality.
  auto jpeg = store_image_pixels(source.dict, image, true, 92);
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(jpeg->dict.get("Filter")->is_name("DCTDecode"));
  // Length has to describe the newly encoded bytes, not those of the source.
  EXPECT_EQ(jpeg->dict.get("Length")->as_integer(), int64_t(jpeg->content.size()));
  auto decoded = decode_image_xobject(m, *jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->from_jpeg);
  // JPEG is lossy, but at quality 92 without subsampling it stays close.
  int worst = 0;
  // Tracks the largest difference of any single sample, so one badly wrong pixel fails the test
  // even when the average is close.
  for (size_t i = 0; i < px.size(); ++i) worst = std::max(worst, std::abs(int(decoded->samples[i]) - int(px[i])));
  EXPECT_LT(worst, 24);

  // A stencil mask never becomes JPEG and gets no /BitsPerComponent.
  Dictionary mask_dict{
      {"ImageMask", Object::boolean(true)}, {"Width", Object::integer(8)}, {"Height", Object::integer(1)}};
  // Eight pixels at one bit each fit in a single byte.
  DecodedImage mask{{0xAA}, 8, 1, 1, false, true, 1};
  auto stored_mask = store_image_pixels(mask_dict, mask, true, 92);
  ASSERT_TRUE(stored_mask);
  EXPECT_FALSE(stored_mask->dict.has("BitsPerComponent"));
  // JPEG was asked for, yet the content is the one sample byte itself, so the mask was stored
  // without any encoding.
  EXPECT_EQ(stored_mask->content, std::vector<uint8_t>{0xAA});

  // Too few samples for the image: nothing.
  DecodedImage short_image{{1, 2, 3}, 8, 8, 3, false, false, 8};
  EXPECT_FALSE(store_image_pixels(source.dict, short_image, false, 92));
  EXPECT_FALSE(store_image_pixels(source.dict, short_image, true, 92));
}

}  // namespace
}  // namespace qv
