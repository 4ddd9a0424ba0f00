#include "pdf/annotate/model_edit.h"

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/kept_model.h"
#include "pdf/model/model_io.h"

namespace qv {

AppError restore_document_snapshot(EngineContext& ctx, uint32_t doc, pdfium::FileBytes snapshot, AppError failure) {
  auto reloaded = reload_document(ctx, doc, std::move(snapshot));
  if (!reloaded) return reloaded.error();
  if (auto installed = install_document(ctx, doc, std::move(*reloaded)); !installed) return installed.error();
  if (auto marked = mark_document_changed(ctx, doc); !marked) return marked.error();
  return failure;
}

Status edit_document_model(EngineContext& ctx, uint32_t doc, std::string_view label, const ModelEdit& edit) {
  if (auto api = get_pdfium(ctx); !api) return std::unexpected(api.error());
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const std::optional<std::string> password = (*found)->password;
  auto snapshot = document_snapshot(**found);
  if (!snapshot) return std::unexpected(snapshot.error());

  Status done = [&]() -> Status {
    auto again = find_document(ctx, doc);
    if (!again) return std::unexpected(again.error());
    auto parsed = take_document_model(**again, model::parse_object_model);
    if (!parsed) return std::unexpected(parsed.error());
    try {
      if (auto edited = edit(*parsed); !edited) return edited;
    } catch (const std::exception& e) {
      return std::unexpected(app_error("INTERNAL", e.what()));
    }
    auto saved = model::save_object_model(*parsed);
    if (!saved) return std::unexpected(saved.error());
    auto opened = document_from_bytes(std::move(*saved), password);
    if (!opened) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", opened.error()));
    if (auto installed = install_pdfium_document(ctx, doc, std::move(*opened)); !installed) return installed;
    if (auto kept = find_document(ctx, doc)) keep_document_model(**kept, std::move(*parsed));
    return {};
  }();
  if (!done) return std::unexpected(restore_document_snapshot(ctx, doc, std::move(*snapshot), done.error()));

  auto found_again = find_document(ctx, doc);
  if (!found_again) return std::unexpected(found_again.error());
  push_history((*found_again)->history, label, std::move(*snapshot));
  if (auto marked = mark_document_changed(ctx, doc); !marked) return std::unexpected(marked.error());
  return {};
}

}  // namespace qv
