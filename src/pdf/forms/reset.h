#pragma once
// Putting every form field back to its default (`pdf_forms_reset`), as one
// undoable step "reset_form". Push buttons and signature fields are left
// alone.

#include <cstdint>

#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "pdf/model/object_model.h"

namespace qv {

struct EngineContext;

// The edit in the object model ("PDF_EDIT_FAILED", "FIELD_NOT_FOUND").
Status reset_form_in_model(model::ObjectModel& document);

Result<DocState> reset_form_job(EngineContext& ctx, uint32_t doc);

}  // namespace qv
