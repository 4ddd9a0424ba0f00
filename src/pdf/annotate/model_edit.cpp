#include "pdf/annotate/model_edit.h"

#include "pdf/engine/context.h"

namespace qv {

Status edit_document_model(EngineContext& ctx, uint32_t doc, std::string_view label, const ModelEdit& edit) {
  if (auto api = get_pdfium(ctx); !api) return std::unexpected(api.error());
  // The commit edits a copy of the model and installs nothing until the
  // written file has reopened: a refused edit leaves the document, its
  // revision and its caches as they were.
  auto done = commit_object_model_edit(ctx, doc, label, edit, EditReach::touched);
  if (!done) return std::unexpected(map_model_edit_error(std::move(done.error()), kAnnotationCodes));
  return {};
}

}  // namespace qv
