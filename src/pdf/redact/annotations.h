#pragma once
// Redaction removes the annotations whose rectangle meets a mark.

#include <cstdint>
#include <span>

#include "pdf/model/object_model.h"
#include "pdf/redact/marks.h"

namespace qv {

// Removes from the page's /Annots every annotation whose /Rect meets a box,
// with the pop-ups those name; deletes the removed objects (those given by
// reference) and takes them out of the form's /Fields and every /Kids.
// Answers the number of objects removed. Never fails.
uint32_t remove_marked_annotations(model::ObjectModel& model, model::ObjectId page, std::span<const PdfRect> boxes);

}  // namespace qv
