#pragma once
// Redaction removes the annotations whose rectangle meets a mark.

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "pdf/model/object_model.h"
#include "pdf/redact/marks.h"

namespace qv {

// The boxes around what markup draws from its geometry rather than its
// /Rect: each /QuadPoints quadrilateral (where there are any), else each
// /InkList path, the /Vertices and the /L line, widened by half the border
// width and a point. Empty for other annotations.
std::vector<PdfRect> annotation_drawn_boxes(const model::ObjectModel& model, const model::Dictionary& annot);

// Whether applying the boxes removes the annotation: its /Rect meets a box
// (a /Rect narrower than 0.01 by its lower-left corner), or one of its
// drawn boxes does (whatever the /Rect). Without either, an annotation
// stays.
bool annotation_under_marks(const model::ObjectModel& model, const model::Dictionary& annot,
                            std::span<const PdfRect> boxes);

// The number of the page's annotations that applying the boxes removes
// (pop-ups apart), for the analysis. Reads only.
uint32_t marked_annotation_count(const model::ObjectModel& model, model::ObjectId page,
                                 std::span<const PdfRect> boxes);

// Removes from the page's /Annots every annotation whose /Rect meets a box,
// with the pop-ups those name, in two steps so that many pages cost one
// pass: the annotations leave each page's /Annots and the model (those
// given by reference), their ids gathered in `taken`; then one pass over
// the model takes every gathered id out of the form's /Fields and the /Kids
// arrays (a pass per page would walk every object of the model each time).
// The result is the same as removing page after page. Answers the number of
// objects taken. Never fails.
uint32_t take_marked_annotations(model::ObjectModel& model, model::ObjectId page, std::span<const PdfRect> boxes,
                                 std::set<model::ObjectId>& taken);
void drop_removed_fields(model::ObjectModel& model, std::set<model::ObjectId> removed);

// An XFA form keeps a second copy of the form: its template repeats the
// pages' fixed text and its datasets the fields' values, in packets that
// cannot be kept in step with what redaction removes. Applying redactions
// drops the XFA (and /NeedsRendering) from the catalog, so readers use the
// redacted AcroForm. Answers whether there was any.
bool drop_xfa_forms(model::ObjectModel& model);
bool has_xfa_forms(const model::ObjectModel& model);

}  // namespace qv
