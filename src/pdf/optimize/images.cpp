/*
 * Shrinks one image at a time and swaps the new stream in under the image's old id. reencode_image
 * drives the rest: it turns away images it cannot handle, decodes the pixels, compares the drawn
 * resolution with the target, averages the pixels down if there are far too many, encodes the
 * result and weighs its size against the old stream. A soft mask is brought to the same pixel size
 * as its down-sampled image. The document is written to only at the very end, so any earlier
 * return leaves it as it was.
 */
#include "pdf/optimize/images.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pdf/model/helpers.h"

namespace qv {

namespace {

using model::Object;

constexpr float kPointsPerInch = 72.0f;
constexpr float kMinDrawnInches = 0.001f;

// Lets through the grey and RGB device and calibrated names, and ICC profiles of 1 or 3
// components. A missing space, or an array of another family such as Indexed, is refused.
bool images_color_space_fits(const model::ObjectModel& document, const Object* space) {
  if (!space) return false;
  const Object& cs = model::resolve_reference(document, *space);
  for (const char* name : {"DeviceGray", "DeviceRGB", "CalGray", "CalRGB"}) {
    if (cs.is_name(name)) return true;
  }
  const model::Array* array = cs.as_array();
  if (!array || array->items.empty() || !array->items[0].is_name("ICCBased")) return false;
  auto n = color_space_components(document, &cs);
  return n && (*n == 1 || *n == 3);
}

// round(v), half away from zero; negative and NaN give 0, values past the
// range saturate; 0 becomes 1.
uint64_t images_scaled_side(uint64_t side, float scale) {
  const float v = std::round(float(side) * scale);
  uint64_t out;
  // Written as a negation so that NaN, which fails every comparison, lands here too.
  if (!(v > 0)) {
    out = 0;
  } else if (v >= 18446744073709551615.0f) {
    // As a float the literal is 2^64, so whatever reaches the cast below fits in 64 bits;
    // converting a larger float would be undefined.
    out = std::numeric_limits<uint64_t>::max();
  } else {
    out = uint64_t(v);
  }
  return out == 0 ? 1 : out;
}

}  // namespace

float effective_resolution(uint64_t width, uint64_t height, const ImageUsage& usage) {
  // The lower bound keeps the divisions below away from zero. 1200 pixels drawn 144 points wide
  // are 2 inches, so 600 pixels per inch.
  const float inches_wide = std::max(usage.max_width / kPointsPerInch, kMinDrawnInches);
  const float inches_high = std::max(usage.max_height / kPointsPerInch, kMinDrawnInches);
  const float x = float(width) / inches_wide;
  const float y = float(height) / inches_high;
  // A NaN size passes through std::max unchanged. A NaN x then makes the caller's threshold test
  // false, so nothing is down-sampled.
  if (std::isnan(x) || std::isnan(y)) return x;
  return std::min(x, y);
}

DecodedImage resample_box(const DecodedImage& image, uint64_t new_width, uint64_t new_height) {
  DecodedImage out;
  out.width = new_width;
  out.height = new_height;
  out.components = image.components;
  out.bits_per_component = 8;
  const uint64_t comps = image.components;
  out.samples.assign(new_width * new_height * comps, 0);
  const float ry = float(image.height) / float(new_height);
  const float rx = float(image.width) / float(new_width);
  const uint64_t row_bytes = image.width * comps;
  std::vector<uint64_t> sums(comps);
  for (uint64_t o = 0; o < new_height; ++o) {
    // Each output row averages every source row it touches, with full weight, so neighbouring
    // windows can overlap: 5 rows to 2 gives rows 0 to 2 and 2 to 4. The clamps catch float
    // rounding past the last row, and the window keeps at least one row so that count is never
    // zero.
    uint64_t y0 = std::min<uint64_t>(uint64_t(std::floor(float(o) * ry)), image.height - 1);
    uint64_t y1 = std::min<uint64_t>(image.height, uint64_t(std::ceil(float(o + 1) * ry)));
    y1 = std::max(y1, y0 + 1);
    for (uint64_t p = 0; p < new_width; ++p) {
      uint64_t x0 = std::min<uint64_t>(uint64_t(std::floor(float(p) * rx)), image.width - 1);
      uint64_t x1 = std::min<uint64_t>(image.width, uint64_t(std::ceil(float(p + 1) * rx)));
      x1 = std::max(x1, x0 + 1);
      std::fill(sums.begin(), sums.end(), 0);
      for (uint64_t y = y0; y < y1; ++y) {
        const uint8_t* row = image.samples.data() + y * row_bytes;
        for (uint64_t x = x0; x < x1; ++x) {
          for (uint64_t c = 0; c < comps; ++c) sums[c] += row[x * comps + c];
        }
      }
      const uint64_t count = (x1 - x0) * (y1 - y0);
      uint8_t* dst = out.samples.data() + (o * new_width + p) * comps;
      // Adding half the count rounds to nearest: a sum of 7 over 4 samples gives 2, not 1.
      for (uint64_t c = 0; c < comps; ++c) dst[c] = uint8_t((sums[c] + count / 2) / count);
    }
  }
  return out;
}

std::optional<model::ObjectId> soft_mask_reference(const Object* value) {
  if (!value) return std::nullopt;
  return value->as_reference();
}

std::optional<model::Stream> resample_soft_mask(const model::ObjectModel& document, const model::Stream* mask,
                                                uint64_t new_width, uint64_t new_height) {
  if (!mask) return std::nullopt;
  auto decoded = decode_image_xobject(document, *mask);
  if (!decoded || decoded->bits_per_component != 8 || decoded->components != 1) return std::nullopt;
  DecodedImage resized = resample_box(*decoded, new_width, new_height);
  return store_image_pixels(mask->dict, resized, false, 0);
}

bool reencode_image(model::ObjectModel& document, model::ObjectId id, const ImageUsage& usage, float target,
                    uint8_t quality, OptimizeLevel level) {
  const Object* object = document.get(id);
  const model::Stream* image = object ? object->as_stream() : nullptr;
  if (!image) return false;
  const Object* image_mask = image->dict.get("ImageMask");
  if (image_mask && image_mask->as_bool() == true) return false;
  // A colour-key mask hides exact sample values: JPEG or averaging moves
  // samples into and out of the key, so such an image is left as it is.
  if (const Object* mask = image->dict.get("Mask"); mask && model::resolve_reference(document, *mask).as_array()) {
    return false;
  }
  if (!images_color_space_fits(document, image->dict.get("ColorSpace"))) return false;
  auto decoded = decode_image_xobject(document, *image);
  if (!decoded) return false;
  if (decoded->width < kMinReencodeSide || decoded->height < kMinReencodeSide || decoded->bits_per_component != 8) {
    return false;
  }

  const float effective = effective_resolution(decoded->width, decoded->height, usage);
  // With a target of 150 the threshold is about 195. An image drawn at 300 gets scale 0.5, so 1000
  // by 800 becomes 500 by 400; one at 190 keeps its pixels.
  const bool downsample = effective > kDownsampleFactor * target;
  DecodedImage pixels;
  if (downsample) {
    const float scale = target / effective;
    pixels =
        resample_box(*decoded, images_scaled_side(decoded->width, scale), images_scaled_side(decoded->height, scale));
  } else {
    // At level high, pixels that did not come from a JPEG are not made lossy just to save bytes.
    if (level == OptimizeLevel::high && !decoded->from_jpeg) return false;
    pixels = std::move(*decoded);
  }
  decoded.reset();

  model::Dictionary dict = image->dict;
  dict.remove("SMask");
  auto candidate = store_image_pixels(dict, pixels, true, quality);
  if (!candidate) return false;

  const uint64_t old_size = image->content.size();
  const uint64_t new_size = candidate->content.size();
  uint64_t limit;
  if (downsample) {
    limit = old_size;
  } else {
    const Object* filter = image->dict.get("Filter");
    // Without down-sampling the gain must pay for the quality lost: a 1000-byte JPEG must come out
    // under 900 bytes, any other stream under 500.
    limit = filter && filter->is_name("DCTDecode") ? old_size * 9 / 10 : old_size / 2;
  }
  if (new_size >= limit) return false;

  std::optional<model::Stream> mask_replacement;
  std::optional<model::ObjectId> mask_id = soft_mask_reference(image->dict.get("SMask"));
  if (mask_id) {
    candidate->dict.set("SMask", Object(*mask_id));
    if (downsample) {
      const Object* mask_object = document.get(*mask_id);
      mask_replacement =
          resample_soft_mask(document, mask_object ? mask_object->as_stream() : nullptr, pixels.width, pixels.height);
      // Giving up here drops the finished candidate as well, so a reduced image is not paired with
      // a mask that could not follow it.
      if (!mask_replacement) return false;
    }
  }
  // The stream that image points to may be gone after these writes, so nothing may read it below.
  if (mask_replacement) document.set_object(*mask_id, Object(std::move(*mask_replacement)));
  document.set_object(id, Object(std::move(*candidate)));
  return true;
}

}  // namespace qv
