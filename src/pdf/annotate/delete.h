#pragma once
// Removing annotations by id (`pdf_annotate_delete`), with the pop-up each
// of them names and the appearance streams the program wrote for them, as
// one undoable step "delete_annotation".

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "pdf/model/object_model.h"

namespace qv {

struct EngineContext;

// The edit in the object model: the targets (the ids and the pop-ups they
// name) dropped from every page's /Annots and removed from the model.
// "ANNOTATION_NOT_FOUND" when no page refers to any of them;
// "PDF_EDIT_FAILED" from writing /Annots.
Status delete_annotations_in_model(model::ObjectModel& document, const std::vector<model::ObjectId>& ids);

// The job: every id text read first ("ANNOTATION_NOT_FOUND" for the first
// that does not parse), then the edit road.
Result<DocState> delete_annotations(EngineContext& ctx, uint32_t doc, const std::vector<std::string>& ids);

}  // namespace qv
