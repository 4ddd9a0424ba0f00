/*
 * Paints over the samples of an image that lie under redaction boxes and builds a new stream from
 * them, leaving the source object as it was. redact_image_pixels decodes the image, turns the fill
 * colour into sample values and passes both to paint_image_boxes, which maps between page and
 * image through the placement matrix. The masks then go through redact_image_mask with the same
 * matrix and boxes. A decode, mask or store that fails gives up the whole image.
 */
#include "pdf/redact/pixels/image_redaction.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/area.h"
#include "pdf/model/helpers.h"

namespace qv {

namespace {

using model::Object;

uint32_t redaction_max_sample(uint8_t bits) { return bits == 16 ? 65535u : (1u << bits) - 1u; }

// Samples are packed from the high bit down, 16-bit ones high byte first, and a row starts on a
// new byte. There is no range test here: paint_image_boxes checks the buffer size and the limits
// of column, row and component.
void redaction_set_sample(DecodedImage& image, uint64_t row_bytes, uint64_t column, uint64_t row, uint64_t component,
                          uint16_t value) {
  const uint8_t bits = image.bits_per_component;
  const uint64_t bit = (column * image.components + component) * bits;
  uint8_t* line = image.samples.data() + row * row_bytes;
  if (bits == 8) {
    line[bit / 8] = static_cast<uint8_t>(value & 0xFF);
  } else if (bits == 16) {
    line[bit / 8] = static_cast<uint8_t>(value >> 8);
    line[bit / 8 + 1] = static_cast<uint8_t>(value & 0xFF);
  } else {
    // With 2 bits per sample and bit % 8 equal to 2, the shift is 8 - 2 - 2 = 4 and the mask 0x30,
    // so the byte's other samples survive.
    const unsigned shift = 8u - bits - static_cast<unsigned>(bit % 8);
    const uint8_t mask = static_cast<uint8_t>(((1u << bits) - 1u) << shift);
    uint8_t& byte = line[bit / 8];
    byte = static_cast<uint8_t>((byte & ~mask) | ((static_cast<unsigned>(value) << shift) & mask));
  }
}

std::vector<float> redaction_decode_array(const model::ObjectModel& model, const model::Dictionary& dict) {
  std::vector<float> out;
  const Object* entry = dict.get("Decode");
  if (!entry) return out;
  const model::Array* array = model::resolve_reference(model, *entry).as_array();
  if (!array) return out;
  for (const Object& item : array->items) {
    // An item that is not a number still takes its place as 0, since a component's pair is found
    // by position.
    out.push_back(model::resolve_reference(model, item).as_number().value_or(0.0f));
  }
  return out;
}

bool redaction_gray_space(const model::ObjectModel& model, const model::Dictionary& dict) {
  const Object* entry = dict.get("ColorSpace");
  if (!entry) return false;
  const Object& cs = model::resolve_reference(model, *entry);
  if (cs.is_name("DeviceGray") || cs.is_name("CalGray") || cs.is_name("G")) return true;
  const model::Array* array = cs.as_array();
  return array && !array->items.empty() && array->items[0].is_name("ICCBased");
}

// The samples to repaint. A scan stored with a codec we do not carry
// (JBIG2, CCITT fax) is decoded too, so that one small mark paints a few
// pixels over instead of taking the whole page image away; it is then
// stored as one bit per pixel like any other lossless image.
std::optional<DecodedImage> redaction_decode(const model::ObjectModel& model, const model::Stream& image) {
  if (auto decoded = decode_image_xobject(model, image)) return decoded;
  return decode_bilevel_image_xobject(model, image);
}

}  // namespace

void paint_image_boxes(DecodedImage& image, const Matrix& m, std::span<const PdfRect> boxes,
                       std::span<const uint16_t> values) {
  // An image drawn with a matrix that flattens the plane shows no pixel.
  const std::optional<Matrix> to_unit = invert_matrix(m);
  if (!to_unit) return;
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
  const double width = static_cast<double>(image.width);
  const double height = static_cast<double>(image.height);
  // Half the larger page extent of one pixel step: 100 by 100 pixels drawn 200 wide and 100 high
  // have steps of 2 and 1, so boxes grow by 1.
  const double margin = std::max(std::hypot(a, b) / width, std::hypot(c, d) / height) / 2.0;
  const uint64_t row_bytes = image_row_bytes(image);
  const uint64_t count = std::min<uint64_t>(image.components, values.size());
  if (count == 0 || image.samples.size() < row_bytes * image.height) return;

  for (const PdfRect& box : boxes) {
    const double x0 = box.x0 - margin, y0 = box.y0 - margin, x1 = box.x1 + margin, y1 = box.y1 + margin;
    // The samples the box may reach: its corners in the image's unit square.
    PointBounds unit;
    // A rotated or skewed placement can put the extremes at any corner, so all four are mapped.
    for (auto [x, y] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x0, y1}, std::pair{x1, y1}}) {
      const MatrixPoint p = apply_matrix(*to_unit, static_cast<float>(x), static_cast<float>(y));
      unit.add(p.x, p.y);
    }
    const double umin = unit.x0, umax = unit.x1, vmin = unit.y0, vmax = unit.y1;
    if (!std::isfinite(umin) || !std::isfinite(umax) || !std::isfinite(vmin) || !std::isfinite(vmax)) continue;
    // Clamped in floating point first, so that huge ranges cannot overflow.
    const double k0 = std::clamp(std::floor(umin * width), 0.0, width);
    const double k1 = std::clamp(std::ceil(umax * width), 0.0, width);
    // Row 0 is the top of the image while v grows upwards, so vmax gives the first row: v from
    // 0.25 to 0.5 over 100 rows means rows 50 to 74.
    const double j0 = std::clamp(std::floor((1.0 - vmax) * height), 0.0, height);
    const double j1 = std::clamp(std::ceil((1.0 - vmin) * height), 0.0, height);
    for (uint64_t j = static_cast<uint64_t>(j0); j < static_cast<uint64_t>(j1); ++j) {
      const double v = 1.0 - (static_cast<double>(j) + 0.5) / height;
      for (uint64_t k = static_cast<uint64_t>(k0); k < static_cast<uint64_t>(k1); ++k) {
        const double u = (static_cast<double>(k) + 0.5) / width;
        const double x = a * u + c * v + e;
        const double y = b * u + d * v + f;
        // The sample range is a bounding box, too wide for a rotated image, so the pixel's centre
        // is tested on the page.
        if (x < x0 || x > x1 || y < y0 || y > y1) continue;
        for (uint64_t ci = 0; ci < count; ++ci) redaction_set_sample(image, row_bytes, k, j, ci, values[ci]);
      }
    }
  }
}

MaskRedaction redact_image_mask(const model::ObjectModel& model, const model::Dictionary& image_dict,
                                std::string_view key, bool soft, const Matrix& ctm, std::span<const PdfRect> boxes) {
  MaskRedaction out;
  const Object* entry = image_dict.get(key);
  if (!entry || !entry->is_reference()) return out;
  // Set ahead of the work, so that every early return from here on reports a failure.
  out.kind = MaskRedaction::Kind::failed;
  const Object* target = model.get(*entry->as_reference());
  const model::Stream* mask = target ? target->as_stream() : nullptr;
  if (!mask) return out;
  auto decoded = redaction_decode(model, *mask);
  if (!decoded) return out;
  // Under the default Decode, the maximum sample is opaque in a soft mask, while 0 is the painted
  // value in a stencil.
  const uint16_t value = soft ? static_cast<uint16_t>(redaction_max_sample(decoded->bits_per_component)) : 0;
  std::vector<uint16_t> values(static_cast<size_t>(std::min<uint64_t>(decoded->components, 64)), value);
  // A mask covers the same unit square as its image, so the image's matrix serves even when the
  // pixel sizes differ.
  paint_image_boxes(*decoded, ctm, boxes, values);
  auto stored = store_image_pixels(mask->dict, *decoded, false, 92);
  if (!stored) return out;
  out.kind = MaskRedaction::Kind::made;
  out.stream = std::move(*stored);
  return out;
}

std::optional<RedactedImage> redact_image_pixels(const model::ObjectModel& model, const model::Stream& image,
                                                 const Matrix& ctm, std::span<const PdfRect> boxes,
                                                 const std::array<float, 3>& fill) {
  auto decoded = redaction_decode(model, image);
  if (!decoded) return std::nullopt;
  const std::vector<float> decode = redaction_decode_array(model, image.dict);

  std::vector<uint16_t> values;
  if (decoded->image_mask) {
    // In a stencil 0 paints and 1 leaves the page bare, so 1 clears the pixel; a reversed Decode
    // swaps the two.
    const bool inverted = decode.size() >= 2 && decode[0] > decode[1];
    values.push_back(inverted ? 0 : 1);
  } else {
    const auto [r, g, b] = fill;
    std::vector<float> colour;
    if (decoded->components == 3) {
      colour = {r, g, b};
    } else if (decoded->components == 4) {
      const float k = 1.0f - std::max({r, g, b});
      // Black has k = 1 and would divide by zero. Otherwise a fill of (0.5, 0.25, 0) gives k = 0.5
      // and the colour (0, 0.5, 1, 0.5).
      if (k < 1.0f) {
        colour = {(1 - r - k) / (1 - k), (1 - g - k) / (1 - k), (1 - b - k) / (1 - k), k};
      } else {
        colour = {0, 0, 0, k};
      }
    } else if (decoded->components == 1 && redaction_gray_space(model, image.dict)) {
      colour = {0.299f * r + 0.587f * g + 0.114f * b};
    } else {
      // Here the fill is not used: a single component outside the gray spaces may be a palette
      // index, not a shade.
      colour.assign(static_cast<size_t>(std::min<uint64_t>(decoded->components, 64)), 0.0f);
    }
    const double max_value = redaction_max_sample(decoded->bits_per_component);
    for (size_t i = 0; i < colour.size(); ++i) {
      double ci = colour[i];
      // A reversed Decode pair flips the value: a gray of 0.299 in 8 bits is stored as 179 instead
      // of 76.
      if (decode.size() > 2 * i + 1 && decode[2 * i] > decode[2 * i + 1]) ci = 1.0 - ci;
      if (!(ci >= 0)) ci = 0;  // NaN as well
      ci = std::min(ci, 1.0);
      values.push_back(static_cast<uint16_t>(std::clamp(std::round(ci * max_value), 0.0, 65535.0)));
    }
  }
  paint_image_boxes(*decoded, ctm, boxes, values);

  MaskRedaction soft = redact_image_mask(model, image.dict, "SMask", true, ctm, boxes);
  if (soft.kind == MaskRedaction::Kind::failed) return std::nullopt;
  MaskRedaction mask = redact_image_mask(model, image.dict, "Mask", false, ctm, boxes);
  if (mask.kind == MaskRedaction::Kind::failed) return std::nullopt;

  model::Dictionary dict = image.dict;
  dict.remove("SMask");
  // Other representations of the picture (alternate versions, private data
  // of the program that made it, metadata that may hold a thumbnail) would
  // carry the painted-over pixels on.
  dict.remove("Alternates");
  dict.remove("PieceInfo");
  dict.remove("Metadata");
  // An absent result may also mean a direct array, the colour key form, so the entry stays unless
  // a new mask replaces it. add_new_xobjects later sets the reference to that mask.
  if (mask.kind == MaskRedaction::Kind::made) dict.remove("Mask");
  auto stored = store_image_pixels(dict, *decoded, decoded->from_jpeg, 92);
  if (!stored) return std::nullopt;
  RedactedImage out{std::move(*stored), std::nullopt, std::nullopt};
  if (soft.kind == MaskRedaction::Kind::made) out.soft_mask = std::move(soft.stream);
  if (mask.kind == MaskRedaction::Kind::made) out.mask = std::move(mask.stream);
  return out;
}

}  // namespace qv
