#include "pdf/annotate/model_edit.h"

#include "pdf/engine/context.h"

namespace qv {

Status edit_document_model(EngineContext& ctx, uint32_t doc, std::string_view label, const ModelEdit& edit) {
  if (auto api = get_pdfium(ctx); !api) return std::unexpected(api.error());
  auto done = commit_object_model_edit(ctx, doc, label, edit, annotation_road());
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace qv
