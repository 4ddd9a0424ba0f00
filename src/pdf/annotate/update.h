#pragma once
// Changing one existing annotation by its id (`pdf_annotate_update`): its
// box, geometry, colours, opacity, width, text, font size or stamp name,
// rewritten with a fresh appearance on top of the stored dictionary, as one
// undoable step "edit_annotation".

#include <cstdint>
#include <string_view>

#include "pdf/annotate/annotation.h"
#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "pdf/model/object_model.h"

namespace qv {

struct EngineContext;

// The Spec's used fields applied to a record read from the file (kind,
// quads, ranges and image are ignored): a valid new box maps the stored
// geometry into it, and the other fields follow the update's rules.
void apply_update_spec(AnnotationInfo& record, const Spec& spec);

// The rewrite in the object model ("ANNOTATION_NOT_FOUND",
// "ANNOTATION_READ_ONLY", "INVALID_ANNOTATION").
Status update_annotation_in_model(model::ObjectModel& document, model::ObjectId id, const Spec& spec);

// The job: "ANNOTATION_NOT_FOUND" for an id without an object number, then
// the edit road with the rewrite; answers the new state.
Result<DocState> update_annotation(EngineContext& ctx, uint32_t doc, std::string_view id, const Spec& spec);

}  // namespace qv
