#pragma once
// Loaded images written into a document held in the object model as image
// XObjects, with a soft mask for transparency and opacity.

#include "pdf/images/image_file.h"
#include "pdf/model/object_model.h"

namespace qv {

// Adds the image (and its soft mask when one is needed) as new objects and
// answers the image's id; no page refers to it yet. The opacity is clamped
// to 0..1. A JPEG is stored as its file bytes with /DCTDecode and gets a
// constant soft mask below opacity 1; RGBA pixels are stored as compressed
// RGB with their alpha times the opacity as the soft mask, unless every
// such alpha is 255. Never fails.
model::ObjectId add_image_xobject(model::ObjectModel& document, const LoadedImage& image, float opacity);

}  // namespace qv
