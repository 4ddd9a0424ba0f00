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

// An XFA form keeps a second copy of the form: its template repeats the
// pages' fixed text and its datasets the fields' values, in packets that
// cannot be kept in step with what redaction removes. Applying redactions
// drops the XFA (and /NeedsRendering) from the catalog, so readers use the
// redacted AcroForm. Answers whether there was any.
bool drop_xfa_forms(model::ObjectModel& model);
bool has_xfa_forms(const model::ObjectModel& model);

}  // namespace qv
