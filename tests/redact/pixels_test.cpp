// Pixel redaction: which pixels a box paints, the paint values of every
// kind of image, and the masks made opaque under the boxes.

#include <gtest/gtest.h>

#include "pdf/model/filters.h"
#include "pdf/redact/pixels/image_redaction.h"
#include "base/jpeg_codec.h"

namespace qv {
namespace {

using model::Array;
using model::Dictionary;
using model::Object;
using model::Stream;

Stream image(int64_t w, int64_t h, Object space, int64_t bits, std::vector<uint8_t> data, bool flate = false) {
  Dictionary d{{"Type", Object::name("XObject")}, {"Subtype", Object::name("Image")},
               {"Width", Object::integer(w)},     {"Height", Object::integer(h)},
               {"ColorSpace", std::move(space)},  {"BitsPerComponent", Object::integer(bits)}};
  if (flate) {
    d.set("Filter", Object::name("FlateDecode"));
    data = model::flate_encode(data);
  }
  return Stream{std::move(d), std::move(data)};
}

// A 4 × 4 image drawn over 100..200 in both directions: pixel (column k,
// row j from the top) covers x 100 + 25k.., y 200 - 25(j+1)..
const Matrix kPlace{100, 0, 0, 100, 100, 100};
// The top-left pixel only (grown by the half-pixel margin it stays there).
const std::vector<PdfRect> kTopLeft = {{101, 181, 110, 199}};

TEST(PaintImageBoxes, WhichPixels) {
  DecodedImage img{std::vector<uint8_t>(16, 9), 4, 4, 1, false, false, 8};
  const uint16_t zero[] = {0};
  paint_image_boxes(img, kPlace, kTopLeft, zero);
  EXPECT_EQ(img.samples[0], 0);
  EXPECT_EQ(std::count(img.samples.begin(), img.samples.end(), 0), 1);

  // A box grazing a pixel within half a pixel of its centre paints it.
  DecodedImage graze{std::vector<uint8_t>(16, 9), 4, 4, 1, false, false, 8};
  // A one-point box on the border of the two top rows, grown by the
  // margin of 12.5: the centres (112.5, 187.5) and (112.5, 162.5) lie in it,
  // (137.5, 187.5) does not.
  const std::vector<PdfRect> near = {{100, 175, 101, 176}};
  paint_image_boxes(graze, kPlace, near, zero);
  EXPECT_EQ(graze.samples[0], 0);
  EXPECT_EQ(graze.samples[4], 0);
  EXPECT_EQ(graze.samples[1], 9);

  // A singular matrix paints nothing.
  DecodedImage flat{std::vector<uint8_t>(16, 9), 4, 4, 1, false, false, 8};
  paint_image_boxes(flat, {100, 0, 100, 0, 0, 0}, kTopLeft, zero);
  EXPECT_EQ(std::count(flat.samples.begin(), flat.samples.end(), 9), 16);

  // One-bit samples keep their neighbours' bits; 16-bit samples take both bytes.
  DecodedImage bits{{0xFF, 0xFF, 0xFF, 0xFF}, 4, 4, 1, false, false, 1};
  paint_image_boxes(bits, kPlace, kTopLeft, zero);
  EXPECT_EQ(bits.samples[0], 0x7F);
  EXPECT_EQ(bits.samples[1], 0xFF);
  DecodedImage deep{std::vector<uint8_t>(32, 0), 4, 4, 1, false, false, 16};
  const uint16_t high[] = {0x1234};
  paint_image_boxes(deep, kPlace, kTopLeft, high);
  EXPECT_EQ(deep.samples[0], 0x12);
  EXPECT_EQ(deep.samples[1], 0x34);
  EXPECT_EQ(deep.samples[2], 0);
}

uint8_t first_sample(const model::ObjectModel& m, const RedactedImage& r, size_t index = 0) {
  auto d = decode_image_xobject(m, r.image);
  EXPECT_TRUE(d);
  return d ? d->samples.at(index) : 0;
}

TEST(RedactImagePixels, PaintValuesByKind) {
  model::ObjectModel m;
  const std::array<float, 3> black{0, 0, 0};
  const std::array<float, 3> red{1, 0, 0};

  auto rgb = redact_image_pixels(m, image(4, 4, Object::name("DeviceRGB"), 8, std::vector<uint8_t>(48, 200), true),
                                 kPlace, kTopLeft, black);
  ASSERT_TRUE(rgb);
  EXPECT_TRUE(rgb->image.dict.get("Filter")->is_name("FlateDecode"));
  auto d = decode_image_xobject(m, rgb->image);
  EXPECT_EQ(d->samples[0] + d->samples[1] + d->samples[2], 0);
  EXPECT_EQ(d->samples[3], 200);

  auto gray = redact_image_pixels(m, image(4, 4, Object::name("DeviceGray"), 8, std::vector<uint8_t>(16, 200)), kPlace,
                                  kTopLeft, red);
  ASSERT_TRUE(gray);
  EXPECT_EQ(first_sample(m, *gray), 76);
  Stream inverted = image(4, 4, Object::name("DeviceGray"), 8, std::vector<uint8_t>(16, 200));
  inverted.dict.set("Decode", Object(Array{{Object::integer(1), Object::integer(0)}}));
  EXPECT_EQ(first_sample(m, *redact_image_pixels(m, inverted, kPlace, kTopLeft, red)), 179);

  auto cmyk = redact_image_pixels(m, image(4, 4, Object::name("DeviceCMYK"), 8, std::vector<uint8_t>(64, 7), true),
                                  kPlace, kTopLeft, black);
  ASSERT_TRUE(cmyk);
  auto dc = decode_image_xobject(m, cmyk->image);
  EXPECT_EQ((std::vector<uint8_t>(dc->samples.begin(), dc->samples.begin() + 4)), (std::vector<uint8_t>{0, 0, 0, 255}));

  Object indexed(Array{{Object::name("Indexed"), Object::name("DeviceRGB"), Object::integer(1),
                        Object::string(std::string(6, '\x10'))}});
  EXPECT_EQ(first_sample(m, *redact_image_pixels(m, image(4, 4, indexed, 8, std::vector<uint8_t>(16, 1)), kPlace,
                                                 kTopLeft, red)),
            0);

  // Stencil masks: set to 1 (not painted) under the boxes, or 0 with Decode [1 0].
  Stream stencil{Dictionary{{"Subtype", Object::name("Image")},
                            {"Width", Object::integer(4)},
                            {"Height", Object::integer(4)},
                            {"ImageMask", Object::boolean(true)}},
                 std::vector<uint8_t>(4, 0x00)};
  EXPECT_EQ(first_sample(m, *redact_image_pixels(m, stencil, kPlace, kTopLeft, black)), 0x80);
  stencil.dict.set("Decode", Object(Array{{Object::integer(1), Object::integer(0)}}));
  stencil.content.assign(4, 0xFF);
  EXPECT_EQ(first_sample(m, *redact_image_pixels(m, stencil, kPlace, kTopLeft, black)), 0x7F);

  // A JPEG comes back a JPEG, in its colour space.
  std::vector<uint8_t> px(16 * 16 * 3, 220);
  auto jpeg = encode_jpeg(px, 16, 16, JpegPixels::rgb, 90);
  Stream photo = image(16, 16, Object::name("DeviceRGB"), 8, *jpeg);
  photo.dict.set("Filter", Object::name("DCTDecode"));
  auto redone = redact_image_pixels(m, photo, kPlace, kTopLeft, black);
  ASSERT_TRUE(redone);
  EXPECT_TRUE(redone->image.dict.get("Filter")->is_name("DCTDecode"));
  EXPECT_TRUE(redone->image.dict.get("ColorSpace")->is_name("DeviceRGB"));
  auto dj = decode_image_xobject(m, redone->image);
  EXPECT_LT(dj->samples[0], 30);

  // What cannot be decoded gives nothing.
  Stream jpx = image(4, 4, Object::name("DeviceRGB"), 8, {1, 2, 3});
  jpx.dict.set("Filter", Object::name("JPXDecode"));
  EXPECT_FALSE(redact_image_pixels(m, jpx, kPlace, kTopLeft, black));
}

TEST(RedactImagePixels, MasksBecomeOpaqueUnderTheBoxes) {
  model::ObjectModel m;
  Stream soft = image(4, 4, Object::name("DeviceGray"), 8, std::vector<uint8_t>(16, 0));
  const model::ObjectId soft_id = m.add_object(Object(soft));
  Stream mask_image{Dictionary{{"Type", Object::name("XObject")},
                               {"Subtype", Object::name("Image")},
                               {"Width", Object::integer(4)},
                               {"Height", Object::integer(4)},
                               {"ImageMask", Object::boolean(true)}},
                    std::vector<uint8_t>(4, 0xFF)};
  const model::ObjectId mask_id = m.add_object(Object(mask_image));
  Stream img = image(4, 4, Object::name("DeviceRGB"), 8, std::vector<uint8_t>(48, 200));
  img.dict.set("SMask", Object::reference(soft_id));
  img.dict.set("Mask", Object::reference(mask_id));
  auto r = redact_image_pixels(m, img, kPlace, kTopLeft, {0, 0, 0});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->soft_mask);
  ASSERT_TRUE(r->mask);
  EXPECT_FALSE(r->image.dict.has("SMask"));
  EXPECT_FALSE(r->image.dict.has("Mask"));
  auto ds = decode_image_xobject(m, *r->soft_mask);
  EXPECT_EQ(ds->samples[0], 255);
  EXPECT_EQ(ds->samples[1], 0);
  auto dm = decode_image_xobject(m, *r->mask);
  EXPECT_EQ(dm->samples[0], 0x7F);

  // A colour-key /Mask array stays; a mask that is not a stream fails the image.
  Stream keyed = image(4, 4, Object::name("DeviceRGB"), 8, std::vector<uint8_t>(48, 200));
  keyed.dict.set("Mask", Object(Array{{Object::integer(0), Object::integer(10)}}));
  auto k = redact_image_pixels(m, keyed, kPlace, kTopLeft, {0, 0, 0});
  ASSERT_TRUE(k);
  EXPECT_TRUE(k->image.dict.get("Mask")->as_array());
  Stream broken = image(4, 4, Object::name("DeviceRGB"), 8, std::vector<uint8_t>(48, 200));
  broken.dict.set("SMask", Object::reference(model::ObjectId{999, 0}));
  EXPECT_FALSE(redact_image_pixels(m, broken, kPlace, kTopLeft, {0, 0, 0}));
}

}  // namespace
}  // namespace qv
