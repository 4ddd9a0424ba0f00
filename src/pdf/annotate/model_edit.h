#pragma once
// The edit road of the annotation and form commands: the engine's
// object-model commit with their error codes ("PDF_PARSE_FAILED" for
// reading the model, "SAVE_FAILED" for writing it, "PDFIUM_ERROR" when
// PDFium refuses the written file). A failed edit changes nothing: not the
// content, not the revision, not the history.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "pdf/engine/commit.h"

namespace qv {

struct EngineContext;

using ModelEdit = ObjectModelEdit;

inline constexpr ModelEditCodes kAnnotationCodes{"PDF_PARSE_FAILED", "SAVE_FAILED", "PDFIUM_ERROR"};

// get_pdfium, then commit_object_model_edit with the codes above: the
// model (of what the edit touches where the file reads as it stands:
// EditReach::touched), `edit`, the write, the reopen with the same
// password, the install, one undoable step under `label` and the changed
// mark.
Status edit_document_model(EngineContext& ctx, uint32_t doc, std::string_view label, const ModelEdit& edit);

}  // namespace qv
