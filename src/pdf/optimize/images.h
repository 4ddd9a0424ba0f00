#pragma once
// Making the images a document draws smaller: down-sampled to the level's
// resolution when drawn at a much higher one, or re-encoded as JPEG at the
// level's quality, kept only when the new stream is smaller by the margin of
// its kind. Soft masks follow a down-sampled image, losslessly.

#include <cstdint>
#include <optional>

#include "pdf/model/object_model.h"
#include "pdf/optimize/options.h"
#include "pdf/optimize/usage.h"
#include "pdf/images/image_codec.h"

namespace qv {

inline constexpr uint64_t kMinReencodeSide = 16;
inline constexpr float kDownsampleFactor = 1.3f;

// The pixels per inch an image is drawn at: the smaller of its two
// directions, each drawn size at least 0.001 inch.
float effective_resolution(uint64_t width, uint64_t height, const ImageUsage& usage);

// Area-averaging resize of 8-bit samples.
DecodedImage resample_box(const DecodedImage& image, uint64_t new_width, uint64_t new_height);

// The soft mask's id when the value is a reference.
std::optional<model::ObjectId> soft_mask_reference(const model::Object* value);

// The 8-bit grey soft mask resized and stored without loss; none when it is
// absent or not such a mask.
std::optional<model::Stream> resample_soft_mask(const model::ObjectModel& document, const model::Stream* mask,
                                                uint64_t new_width, uint64_t new_height);

// Replaces the image under its own id when that pays; answers whether it
// did. Never fails: anything unexpected leaves the image as it was.
bool reencode_image(model::ObjectModel& document, model::ObjectId id, const ImageUsage& usage, float target,
                    uint8_t quality, OptimizeLevel level);

}  // namespace qv
