/*
 * Writes a loaded picture into the object model as an image XObject, by one of two paths. A JPEG
 * keeps its encoded bytes, while RGBA samples are split into a colour plane and an alpha plane. On
 * both paths a soft mask, where needed, is added to the document before the image, because the
 * image's dictionary must refer to the mask's id.
 */
#include "pdf/images/image_xobject.h"

#include <algorithm>
#include <cmath>

#include "pdf/model/helpers.h"
#include "pdf/model/image_dict.h"
#include "pdf/model/stream_compress.h"

namespace qv {

using model::Dictionary;
using model::Object;
using model::ObjectId;

namespace {

uint8_t xobject_alpha_byte(float value) {
  const float r = std::round(value);  // half away from zero
  // The negated comparison also catches NaN, which would otherwise reach the cast.
  if (!(r > 0.0f)) return 0;
  if (r >= 255.0f) return 255;
  return static_cast<uint8_t>(r);
}

ObjectId xobject_add_soft_mask(model::ObjectModel& document, uint32_t width, uint32_t height,
                               std::vector<uint8_t> alpha) {
  model::Stream mask = model::new_stream(model::image_dictionary(width, height, "DeviceGray"), std::move(alpha));
  model::compress_stream(mask);
  return document.add_object(Object(std::move(mask)));
}

}  // namespace

ObjectId add_image_xobject(model::ObjectModel& document, const LoadedImage& image, float opacity) {
  opacity = std::clamp(opacity, 0.0f, 1.0f);
  if (const auto* jpeg = std::get_if<LoadedImage::Jpeg>(&image.form)) {
    const char* space = jpeg->components == 1 ? "DeviceGray" : jpeg->components == 4 ? "DeviceCMYK" : "DeviceRGB";
    Dictionary dict = model::image_dictionary(jpeg->width, jpeg->height, space);
    dict.set("Filter", Object::name("DCTDecode"));
    if (opacity < 1.0f) {
      const size_t count = size_t(jpeg->width) * jpeg->height;
      // The mask has the picture's own size and one value throughout: opacity 0.5 gives 127.5,
      // stored as 128.
      const ObjectId mask = xobject_add_soft_mask(document, jpeg->width, jpeg->height,
                                                  std::vector<uint8_t>(count, xobject_alpha_byte(opacity * 255.0f)));
      dict.set("SMask", Object::reference(mask));
    }
    // The JPEG data goes in unchanged; its /Filter keeps any later
    // compression pass away from it.
    return document.add_object(Object(model::new_stream(std::move(dict), jpeg->bytes)));
  }

  const auto& rgba = std::get<LoadedImage::Rgba>(image.form);
  const size_t count = size_t(rgba.width) * rgba.height;
  std::vector<uint8_t> rgb(count * 3);
  std::vector<uint8_t> alpha(count);
  bool opaque = true;
  // The second condition ends the loop at the last whole pixel if the buffer is shorter than the
  // size implies.
  for (size_t i = 0; i < count && 4 * i + 3 < rgba.pixels.size(); ++i) {
    rgb[3 * i] = rgba.pixels[4 * i];
    rgb[3 * i + 1] = rgba.pixels[4 * i + 1];
    rgb[3 * i + 2] = rgba.pixels[4 * i + 2];
    // Alpha 200 at opacity 0.5 becomes 100. The rounded result decides about the mask: 255 at
    // opacity 0.999 is 254.745, rounds to 255 and still counts as opaque.
    alpha[i] = xobject_alpha_byte(static_cast<float>(rgba.pixels[4 * i + 3]) * opacity);
    if (alpha[i] != 255) opaque = false;
  }
  Dictionary dict = model::image_dictionary(rgba.width, rgba.height, "DeviceRGB");
  if (!opaque) {
    dict.set("SMask", Object::reference(xobject_add_soft_mask(document, rgba.width, rgba.height, std::move(alpha))));
  }
  model::Stream stream = model::new_stream(std::move(dict), std::move(rgb));
  model::compress_stream(stream);
  return document.add_object(Object(std::move(stream)));
}

}  // namespace qv
