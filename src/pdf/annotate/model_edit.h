#pragma once
// The edit road of the annotation and form commands: the document's
// content as an object model (the one the previous object-model edit kept,
// or the current bytes parsed with the document's password), the edit, the
// model saved and
// opened in PDFium in place of the old document, and one undoable step.
// Any failure after the snapshot reopens the snapshot (so the document is
// as before, with its revision one higher) before the failure is answered.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pdf/model/object_model.h"
#include "pdf/pdfium/file_bytes.h"

namespace qv {

struct EngineContext;

using ModelEdit = std::function<Status(model::ObjectModel&)>;

// get_pdfium, find_document (the password copied), the snapshot: failures of
// these are answered at once. Then the model (take_document_model), `edit`,
// save_object_model, the reopen with the same password ("PDFIUM_ERROR"),
// the install, push_history under `label` and mark_document_changed.
Status edit_document_model(EngineContext& ctx, uint32_t doc, std::string_view label, const ModelEdit& edit);

// Reopens the snapshot (trying the document's passwords), installs it and
// marks the document changed; answers `failure`, or the reopen's, the
// lookup's or the mark's own failure.
AppError restore_document_snapshot(EngineContext& ctx, uint32_t doc, pdfium::FileBytes snapshot, AppError failure);

}  // namespace qv
