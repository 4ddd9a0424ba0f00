#include "pdf/optimize/deliver.h"

#include <cctype>
#include <string_view>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/jobs.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"

namespace qv {

Result<std::vector<uint8_t>> save_optimized_model(const model::ObjectModel& document, bool object_streams) {
  auto bytes = model::write_pdf(document, model::WriteOptions{object_streams});
  if (!bytes) return std::unexpected(app_error_from_object_model("OPTIMIZE_FAILED", bytes.error()));
  return std::move(*bytes);
}

bool declares_pdfa1(const model::ObjectModel& document) {
  const model::Object* root = document.trailer.get("Root");
  const model::Dictionary* catalog = root ? model::resolve_reference(document, *root).as_dict() : nullptr;
  const model::Object* metadata = catalog ? model::get_resolved(document, *catalog, "Metadata") : nullptr;
  const model::Stream* stream = metadata ? metadata->as_stream() : nullptr;
  if (!stream) return false;
  const std::vector<uint8_t> xmp = model::decoded_stream_content(*stream);
  const std::string_view text(reinterpret_cast<const char*>(xmp.data()), xmp.size());
  // pdfaid:part="1", pdfaid:part='1' or <pdfaid:part>1</pdfaid:part>.
  for (size_t at = text.find("pdfaid:part"); at != std::string_view::npos; at = text.find("pdfaid:part", at + 1)) {
    size_t i = at + 11;
    while (i < text.size() && (text[i] == ' ' || text[i] == '=' || text[i] == '"' || text[i] == '\'' || text[i] == '>' ||
                               text[i] == '\n' || text[i] == '\r' || text[i] == '\t')) {
      ++i;
    }
    if (i < text.size() && text[i] == '1' && (i + 1 == text.size() || !std::isdigit(uint8_t(text[i + 1])))) return true;
  }
  return false;
}

Status verify_optimized_bytes(EngineContext& ctx, std::vector<uint8_t> bytes,
                              const std::optional<std::string>& password) {
  auto opened = open_pdfium_document(ctx, std::move(bytes), password);
  if (!opened) {
    return std::unexpected(
        app_error_with_message("OPTIMIZE_FAILED", opened.error().code + ": " + opened.error().message));
  }
  return {};
}

Result<DocState> commit_optimized_document(EngineContext& ctx, OptimizeCommit commit) {
  auto found = find_document(ctx, commit.doc);
  if (!found) return std::unexpected(found.error());
  if ((*found)->revision != commit.revision) return fail("DOCUMENT_CHANGED");
  if (commit.bytes.size() >= commit.before) return document_state(ctx, commit.doc);
  if (auto lib = get_pdfium(ctx); !lib) return std::unexpected(lib.error());
  std::vector<uint8_t> written = commit.bytes;
  auto replaced = replace_document_content(ctx, commit.doc, "optimize", std::move(commit.bytes), commit.password,
                                           "OPTIMIZE_FAILED");
  if (!replaced) return std::unexpected(replaced.error());
  // PDFium's own save would undo the object streams and filters just
  // written: the next save writes these bytes while their content stands.
  if (auto found_again = find_document(ctx, commit.doc)) {
    (*found_again)->written_bytes = std::move(written);
    (*found_again)->written_revision = (*found_again)->history.revision;
  }
  return document_state(ctx, commit.doc);
}

Result<DocState> submit_optimize_commit(EngineShared& engine, OptimizeCommit commit) {
  auto shared = std::make_shared<OptimizeCommit>(std::move(commit));
  return run_on_engine<DocState>(engine, priority::kDocument, [shared](EngineContext& ctx) {
    return commit_optimized_document(ctx, std::move(*shared));
  });
}

}  // namespace qv
