#pragma once
// Pixel redaction: a copy of an image XObject with every pixel under a
// redaction box painted over (in the fill colour, cleared for stencil masks)
// and its masks made opaque there, so the painted area shows.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "pdf/model/object_model.h"
#include "pdf/redact/marks.h"
#include "base/matrix.h"
#include "pdf/images/image_codec.h"

namespace qv {

// The repainted image, its new soft mask and its new mask (not yet added to
// the document; the page walk adds them and links them to the image).
struct RedactedImage {
  model::Stream image;
  std::optional<model::Stream> soft_mask;
  std::optional<model::Stream> mask;
};

// The image drawn with placement matrix `ctm` (its unit square onto the
// page) repainted under the boxes, or nothing when it cannot be decoded or
// stored again (the caller then removes its drawing).
std::optional<RedactedImage> redact_image_pixels(const model::ObjectModel& model, const model::Stream& image,
                                                 const Matrix& ctm, std::span<const PdfRect> boxes,
                                                 const std::array<float, 3>& fill);

// Sets the first min(components, values) components of every pixel whose
// centre lies in a box grown by half a pixel's extent on the page.
void paint_image_boxes(DecodedImage& image, const Matrix& ctm, std::span<const PdfRect> boxes,
                       std::span<const uint16_t> values);

struct MaskRedaction {
  enum class Kind : uint8_t { absent, made, failed } kind = Kind::absent;
  model::Stream stream;  // the new mask when made
};

// The image's /SMask (soft) or /Mask painted opaque under the boxes.
// Absent when the key is missing or not a reference; failed when the mask
// cannot be read, decoded or stored.
MaskRedaction redact_image_mask(const model::ObjectModel& model, const model::Dictionary& image_dict,
                                std::string_view key, bool soft, const Matrix& ctm, std::span<const PdfRect> boxes);

}  // namespace qv
