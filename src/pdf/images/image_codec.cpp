#include "pdf/images/image_codec.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "pdf/model/filters.h"
#include "pdf/model/helpers.h"
#include "pdf/model/stream_compress.h"
#include "base/jpeg_codec.h"

namespace qv {

namespace {

using model::Object;

// An integer or real resolved once as a count: truncated, negative and
// undefined values 0, anything else 0.
uint64_t codec_count_value(const model::ObjectModel& model, const Object* value) {
  if (!value) return 0;
  const Object& v = model::resolve_reference(model, *value);
  if (auto i = v.as_integer()) return *i < 0 ? 0 : static_cast<uint64_t>(*i);
  if (auto r = v.as_real()) {
    if (!std::isfinite(*r) || *r <= 0) return 0;
    double d = std::trunc(static_cast<double>(*r));
    return d >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(d);
  }
  return 0;
}

std::optional<uint64_t> codec_components_of_name(std::string_view name) {
  if (name == "DeviceGray" || name == "CalGray" || name == "Indexed" || name == "G" || name == "I") return 1;
  if (name == "DeviceRGB" || name == "CalRGB" || name == "Lab" || name == "RGB") return 3;
  if (name == "DeviceCMYK" || name == "CMYK") return 4;
  return std::nullopt;
}

std::vector<std::string> codec_filter_names(const model::Dictionary& dict) {
  std::vector<std::string> names;
  const Object* filter = dict.get("Filter");
  if (!filter) return names;
  if (const model::Name* n = filter->as_name()) {
    names.push_back(n->bytes);
  } else if (const model::Array* a = filter->as_array()) {
    for (const Object& item : a->items) {
      if (const model::Name* n = item.as_name()) names.push_back(n->bytes);
    }
  }
  return names;
}

}  // namespace

uint64_t image_row_bytes(const DecodedImage& image) {
  return (image.width * image.components * image.bits_per_component + 7) / 8;
}

std::optional<uint64_t> color_space_components(const model::ObjectModel& model, const model::Object* space) {
  if (!space) return std::nullopt;
  const Object& cs = model::resolve_reference(model, *space);
  if (const model::Name* name = cs.as_name()) return codec_components_of_name(name->bytes);
  const model::Array* array = cs.as_array();
  if (!array || array->items.empty()) return std::nullopt;
  const model::Name* family = array->items[0].as_name();
  if (!family) return std::nullopt;
  const std::string& f = family->bytes;
  if (f == "I" || f == "Indexed" || f == "CalGray" || f == "Separation") return 1;
  if (f == "Lab" || f == "CalRGB") return 3;
  if (f == "DeviceN") {
    if (array->items.size() < 2) return std::nullopt;
    const model::Array* names = model::resolve_reference(model, array->items[1]).as_array();
    if (!names || names->items.empty()) return std::nullopt;
    return names->items.size();
  }
  if (f == "ICCBased") {
    if (array->items.size() < 2) return std::nullopt;
    const model::Stream* profile = model::resolve_reference(model, array->items[1]).as_stream();
    if (!profile) return std::nullopt;
    const Object* n = profile->dict.get("N");
    if (!n) return std::nullopt;
    const Object& nv = model::resolve_reference(model, *n);
    if (!nv.as_number()) return std::nullopt;
    uint64_t count = codec_count_value(model, &nv);
    if (count == 1 || count == 3 || count == 4) return count;
    return std::nullopt;
  }
  return codec_components_of_name(f);
}

std::optional<DecodedImage> decode_image_xobject(const model::ObjectModel& model, const model::Stream& image) {
  const model::Dictionary& dict = image.dict;
  const uint64_t width = codec_count_value(model, dict.get("Width"));
  const uint64_t height = codec_count_value(model, dict.get("Height"));
  if (width == 0 || height == 0) return std::nullopt;
  // Each side is at most 200,000,000 here, so the product cannot overflow.
  if (width > kMaxDecodedImagePixels || height > kMaxDecodedImagePixels || width * height > kMaxDecodedImagePixels) {
    return std::nullopt;
  }
  bool image_mask = false;
  if (const Object* m = dict.get("ImageMask")) image_mask = m->as_bool().value_or(false);

  const std::vector<std::string> filters = codec_filter_names(dict);
  for (const std::string& f : filters) {
    if (f == "Crypt" || f == "JPXDecode" || f == "JBIG2Decode" || f == "CCITTFaxDecode") return std::nullopt;
  }
  const bool dct =
      std::any_of(filters.begin(), filters.end(), [](const std::string& f) { return f == "DCTDecode" || f == "DCT"; });
  if (dct) {
    if (filters.size() != 1 || image_mask) return std::nullopt;
    auto components = color_space_components(model, dict.get("ColorSpace"));
    if (!components || *components == 4) return std::nullopt;
    const JpegPixels output = *components == 1 ? JpegPixels::gray : JpegPixels::rgb;
    auto decoded = decode_jpeg(image.content, output, kMaxDecodedImagePixels);
    if (!decoded) return std::nullopt;
    const uint64_t out_components = *components == 1 ? 1 : 3;
    if (decoded->width != width || decoded->height != height) return std::nullopt;
    if (decoded->samples.size() != *components * width * height) return std::nullopt;
    DecodedImage out;
    out.samples = std::move(decoded->samples);
    out.width = width;
    out.height = height;
    out.components = out_components;
    out.from_jpeg = true;
    out.image_mask = false;
    out.bits_per_component = 8;
    return out;
  }

  DecodedImage out;
  out.width = width;
  out.height = height;
  out.image_mask = image_mask;
  if (image_mask) {
    out.components = 1;
    out.bits_per_component = 1;
  } else {
    uint64_t bits = 8;
    if (const Object* b = dict.get("BitsPerComponent")) {
      const Object& bv = model::resolve_reference(model, *b);
      bits = 0;
      if (auto i = bv.as_integer()) {
        bits = static_cast<uint64_t>(std::clamp<int64_t>(*i, 0, 255));
      } else if (auto r = bv.as_real(); r && std::isfinite(*r)) {
        bits = static_cast<uint64_t>(std::clamp(*r, 0.0f, 255.0f));
      }
    }
    auto components = color_space_components(model, dict.get("ColorSpace"));
    if (!components) return std::nullopt;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return std::nullopt;
    out.components = *components;
    out.bits_per_component = static_cast<uint8_t>(bits);
  }
  const uint64_t needed = image_row_bytes(out) * height;
  if (filters.empty()) {
    out.samples = image.content;
  } else {
    // The limit lets the largest image through whole while still bounding
    // what a hostile filter chain can expand to.
    const size_t limit = std::max<size_t>(model::kMaxDecodedSize, static_cast<size_t>(needed) + 4096);
    auto decoded = model::decode_stream(image, limit);
    if (!decoded) return std::nullopt;
    out.samples = std::move(*decoded);
  }
  if (out.samples.size() < needed) return std::nullopt;
  return out;
}

std::optional<model::Stream> store_image_pixels(const model::Dictionary& source, const DecodedImage& image,
                                                bool allow_jpeg, uint8_t quality) {
  model::Dictionary dict = source;
  dict.remove("Filter");
  dict.remove("DecodeParms");
  dict.remove("Length");
  dict.set("Width", Object::integer(static_cast<int64_t>(image.width)));
  dict.set("Height", Object::integer(static_cast<int64_t>(image.height)));
  if (!image.image_mask) dict.set("BitsPerComponent", Object::integer(image.bits_per_component));

  if (allow_jpeg && image.bits_per_component == 8 && (image.components == 1 || image.components == 3) &&
      !image.image_mask) {
    if (image.width > 65535 || image.height > 65535) return std::nullopt;
    const size_t count = static_cast<size_t>(image.width * image.height * image.components);
    if (image.samples.size() < count) return std::nullopt;
    auto jpeg = encode_jpeg(std::span<const uint8_t>(image.samples.data(), count), static_cast<uint32_t>(image.width),
                            static_cast<uint32_t>(image.height),
                            image.components == 1 ? JpegPixels::gray : JpegPixels::rgb, quality);
    if (!jpeg) return std::nullopt;
    dict.set("Filter", Object::name("DCTDecode"));
    // The stream now has a /Filter, so no later compression pass touches it.
    return model::new_stream(std::move(dict), std::move(*jpeg));
  }

  const uint64_t needed = image_row_bytes(image) * image.height;
  if (image.samples.size() < needed) return std::nullopt;
  std::vector<uint8_t> data(image.samples.begin(), image.samples.begin() + static_cast<std::ptrdiff_t>(needed));
  model::Stream stream = model::new_stream(std::move(dict), std::move(data));
  model::compress_stream(stream);
  return stream;
}

}  // namespace qv
