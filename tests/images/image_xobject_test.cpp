// Image XObjects written from loaded images, with their soft masks.

#include <gtest/gtest.h>

#include "pdf/images/image_xobject.h"
#include "pdf/model/filters.h"
#include "pdf/model/model_io.h"

namespace qv {
namespace {

using model::Object;

// Red is the pixel index, green three times it and blue 90, so a test can name a pixel's bytes:
// pixel 5 is 5, 15, 90. Red and green wrap at 256; pixel 86 has green 258 - 256 = 2. The alpha is
// the same for the whole image.
LoadedImage xobject_rgba(uint32_t w, uint32_t h, uint8_t alpha) {
  LoadedImage::Rgba rgba{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    rgba.pixels[4 * i] = uint8_t(i);
    rgba.pixels[4 * i + 1] = uint8_t(i * 3);
    rgba.pixels[4 * i + 2] = 90;
    rgba.pixels[4 * i + 3] = alpha;
  }
  return LoadedImage{rgba};
}

// The bytes only begin like a JPEG and hold no picture, which is enough because the writer must
// pass them through untouched. The size 4 x 3 and the component count are given beside the bytes,
// not read from them.
LoadedImage xobject_jpeg(uint8_t components) {
  return LoadedImage{LoadedImage::Jpeg{{0xFF, 0xD8, 0xFF, 0xC0, 1, 2, 3}, 4, 3, components}};
}

// Keys come out in the dictionary's own order, so comparing this list checks the order of writing
// as well as the presence of each key.
std::vector<std::string> xobject_keys(const model::Dictionary& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

// The id must name a stream in the model, since neither pointer is checked. The result refers into
// doc and makes no copy.
const model::Stream& xobject_stream(const model::ObjectModel& doc, model::ObjectId id) {
  return *doc.get(id)->as_stream();
}

// The soft mask's decoded bytes, or nothing when the image has none.
std::optional<std::vector<uint8_t>> xobject_mask(const model::ObjectModel& doc, const model::Stream& image) {
  // A missing entry is a valid answer here. When present, the entry must be a reference, as it is
  // followed without a check.
  const Object* ref = image.dict.get("SMask");
  if (!ref) return std::nullopt;
  const model::Stream& mask = xobject_stream(doc, *ref->as_reference());
  EXPECT_EQ(xobject_keys(mask.dict).at(4), "ColorSpace");
  EXPECT_TRUE(mask.dict.get("ColorSpace")->is_name("DeviceGray"));
  return *model::decode_stream(mask);
}

TEST(ImageXObject, OpaqueRgbaHasNoMaskAndCompressesWhenItPays) {
  auto doc = model::new_pdf_object_model();
  auto id = add_image_xobject(doc, xobject_rgba(64, 64, 255), 1.0f);
  // One object means that no separate mask was written beside the image.
  EXPECT_EQ(doc.objects.size(), 1u);
  const auto& s = xobject_stream(doc, id);
  EXPECT_EQ(xobject_keys(s.dict), (std::vector<std::string>{"Type", "Subtype", "Width", "Height", "ColorSpace",
                                                             "BitsPerComponent", "Length", "Filter"}));
  EXPECT_EQ(s.dict.get("Width")->as_integer(), 64);
  EXPECT_TRUE(s.dict.get("ColorSpace")->is_name("DeviceRGB"));
  EXPECT_EQ(s.dict.get("BitsPerComponent")->as_integer(), 8);
  // Length counts the bytes as stored, after compression, not the 12288 decoded ones.
  EXPECT_EQ(s.dict.get("Length")->as_integer(), int64_t(s.content.size()));
  // Decoding gives three bytes for each pixel, so the alpha is gone and pixel 5 starts at byte 15.
  auto rgb = *model::decode_stream(s);
  ASSERT_EQ(rgb.size(), 64u * 64u * 3u);
  EXPECT_EQ(rgb[3 * 5], 5);
  EXPECT_EQ(rgb[3 * 5 + 1], 15);
  EXPECT_EQ(rgb[3 * 5 + 2], 90);

  // A tiny image that compression does not shorten enough stays raw.
  auto tiny = add_image_xobject(doc, xobject_rgba(1, 1, 255), 1.0f);
  // The single pixel takes 3 bytes, and without a Filter the content is those samples themselves.
  EXPECT_FALSE(xobject_stream(doc, tiny).dict.has("Filter"));
  EXPECT_EQ(xobject_stream(doc, tiny).content, (std::vector<uint8_t>{0, 0, 90}));
}

TEST(ImageXObject, AlphaTimesOpacityBecomesTheSoftMask) {
  struct Case {
    uint8_t alpha;
    float opacity;
    std::optional<uint8_t> mask;
  };
  // The mask value is alpha times opacity, rounded, with opacity held to 0 to 1: 255 * 0.5 = 127.5
  // gives 128, and 3 * 0.5 = 1.5 gives 2. Opacity 1.5 counts as 1, which leaves 255 opaque and
  // needs no mask, while -1 counts as 0 and still writes a mask of zeros.
  const Case cases[] = {{255, 0.5f, 128}, {200, 0.5f, 100}, {255, 1.5f, std::nullopt}, {255, -1.0f, 0},
                        {3, 0.5f, 2},     {100, 1.0f, 100}};
  for (const auto& c : cases) {
    // A new model for each case keeps the object numbers predictable for the check of id 2.
    auto doc = model::new_pdf_object_model();
    auto id = add_image_xobject(doc, xobject_rgba(4, 3, c.alpha), c.opacity);
    auto mask = xobject_mask(doc, xobject_stream(doc, id));
    if (!c.mask) {
      EXPECT_FALSE(mask) << int(c.alpha);
      continue;
    }
    ASSERT_TRUE(mask) << int(c.alpha);
    EXPECT_EQ(*mask, std::vector<uint8_t>(12, *c.mask)) << int(c.alpha) << " " << c.opacity;
    EXPECT_EQ(id.number, 2u);  // the mask is added first
    EXPECT_EQ(xobject_keys(xobject_stream(doc, id).dict).at(6), "SMask");
  }
}

TEST(ImageXObject, JpegIsStoredUnchanged) {
  struct Case {
    uint8_t components;
    const char* space;
  };
  // Two components fall under DeviceRGB along with three; one and four have colour spaces of their
  // own.
  for (const auto& c : {Case{1, "DeviceGray"}, Case{2, "DeviceRGB"}, Case{3, "DeviceRGB"}, Case{4, "DeviceCMYK"}}) {
    auto doc = model::new_pdf_object_model();
    auto image = xobject_jpeg(c.components);
    auto id = add_image_xobject(doc, image, 1.0f);
    const auto& s = xobject_stream(doc, id);
    // Filter stands before Length here, the reverse of the order for compressed pixels.
    EXPECT_EQ(xobject_keys(s.dict), (std::vector<std::string>{"Type", "Subtype", "Width", "Height", "ColorSpace",
                                                               "BitsPerComponent", "Filter", "Length"}));
    EXPECT_TRUE(s.dict.get("ColorSpace")->is_name(c.space));
    EXPECT_TRUE(s.dict.get("Filter")->is_name("DCTDecode"));
    EXPECT_EQ(s.content, std::get<LoadedImage::Jpeg>(image.form).bytes);
    EXPECT_EQ(doc.objects.size(), 1u);
  }
  struct Opacity {
    float opacity;
    std::optional<uint8_t> mask;
  };
  // A JPEG brings no alpha, so opacity alone sets the mask: 0.25 * 255 = 63.75 gives 64.
  for (const auto& o : {Opacity{0.25f, 64}, Opacity{1.5f, std::nullopt}, Opacity{-1.0f, 0}, Opacity{0.5f, 128}}) {
    auto doc = model::new_pdf_object_model();
    auto id = add_image_xobject(doc, xobject_jpeg(3), o.opacity);
    auto mask = xobject_mask(doc, xobject_stream(doc, id));
    // Presence is compared first, so that both optionals hold a value when they are read below.
    ASSERT_EQ(mask.has_value(), o.mask.has_value()) << o.opacity;
    if (mask) {
      EXPECT_EQ(*mask, std::vector<uint8_t>(12, *o.mask)) << o.opacity;
    }
  }
}

}  // namespace
}  // namespace qv
