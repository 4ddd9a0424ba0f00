#pragma once
// The edit road of the annotation and form commands: the engine's
// object-model commit with their error codes, where a failure after the
// snapshot reopens it (so the document is as before, with its revision one
// higher) before the failure is answered.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "pdf/engine/commit.h"

namespace qv {

struct EngineContext;

using ModelEdit = ObjectModelEdit;

// get_pdfium, then commit_object_model_edit on the annotation road: the
// model ("PDF_PARSE_FAILED"), `edit`, the write ("SAVE_FAILED"), the reopen
// with the same password ("PDFIUM_ERROR"), the install, one undoable step
// under `label` and the changed mark.
Status edit_document_model(EngineContext& ctx, uint32_t doc, std::string_view label, const ModelEdit& edit);

}  // namespace qv
