#include "pdf/annotate/model_edit.h"

#include "pdf/engine/context.h"

namespace qv {

Status edit_document_model(EngineContext& ctx, uint32_t doc, std::string_view label, const ModelEdit& edit) {
  if (auto api = get_pdfium(ctx); !api) return std::unexpected(api.error());
  auto done = commit_object_model_edit(ctx, doc, label, edit, EditReach::touched);
  if (done) return {};
  AppError error = map_model_edit_error(std::move(done.error()), kAnnotationCodes);
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(std::move(error));
  auto current = current_content(**found);
  if (!current) return std::unexpected(std::move(error));
  return std::unexpected(restore_after_failed_edit(ctx, doc, label, std::move(*current), std::move(error)));
}

}  // namespace qv
