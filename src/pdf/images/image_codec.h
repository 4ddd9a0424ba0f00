#pragma once
// Image XObjects as samples and back: the codec layer under pixel
// redaction, which the optimiser's image pass uses as well.

#include <cstdint>
#include <optional>
#include <vector>

#include "pdf/model/object_model.h"

namespace qv {

// The decoded samples of one image XObject.
struct DecodedImage {
  // Rows top to bottom, each ceil(width × components × bits / 8) bytes
  // (padded to a whole byte); pixel by pixel, component by component;
  // samples under 8 bits packed from the most significant bit down, 16-bit
  // samples high byte first. May be longer than the rows need.
  std::vector<uint8_t> samples;
  uint64_t width = 0;       // at least 1
  uint64_t height = 0;      // at least 1
  uint64_t components = 0;  // 1 for a stencil mask
  bool from_jpeg = false;
  bool image_mask = false;
  uint8_t bits_per_component = 8;  // 1, 2, 4, 8 or 16; 8 from JPEG, 1 for a stencil mask
};

// Images with more pixels than this are not decoded.
inline constexpr uint64_t kMaxDecodedImagePixels = 200'000'000;

// The bytes of one row of the image.
uint64_t image_row_bytes(const DecodedImage& image);

// The number of colour components of a colour space (a name or an array,
// references followed), or nothing when it is absent or not recognised.
std::optional<uint64_t> color_space_components(const model::ObjectModel& model, const model::Object* space);

// The samples of an image XObject, or nothing when the image is not
// supported (JPX, JBIG2, CCITT, encrypted, CMYK JPEG, unknown colour space,
// odd bit depths) or not valid (missing size, short data, decoder failure).
std::optional<DecodedImage> decode_image_xobject(const model::ObjectModel& model, const model::Stream& image);

// The samples of a one-bit image (a stencil mask, or one colour component
// of one bit) whose filter chain ends in a codec only PDFium carries here:
// JBIG2 (its global segments included) or CCITT fax. One bit per pixel, as
// the filters put them out, before /Decode. Nothing when the image is of
// another kind, too large or not decodable. Used where an image must be
// changed rather than dropped (pixel redaction); it takes a brief detour
// through a one-page document, so it is not for passes over every image.
std::optional<DecodedImage> decode_bilevel_image_xobject(const model::ObjectModel& model, const model::Stream& image);

// A new image stream of the samples under a copy of `dict` (the source is
// not changed): JPEG at `quality` when allowed and the image is 8-bit grey or
// RGB, otherwise the samples Flate-compressed. Nothing when storing fails.
// The samples must hold at least the bytes the chosen form needs.
std::optional<model::Stream> store_image_pixels(const model::Dictionary& dict, const DecodedImage& image,
                                                bool allow_jpeg, uint8_t quality);

}  // namespace qv
