/*
 * Takes an optimised object model to its final bytes and puts them in place of the open document.
 * Writing needs only the model, while the check and the commit need the engine's context and so
 * run as engine jobs. The commit does not run the check itself, so a caller that wants it calls
 * verify_optimized_bytes first, with a copy of the bytes, as both take them over.
 */
#include "pdf/optimize/deliver.h"

#include <cctype>
#include <string_view>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/jobs.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"

namespace qv {

Result<std::vector<uint8_t>> save_optimized_model(const model::ObjectModel& document, bool object_streams,
                                                  const model::WorkProgress* progress) {
  auto bytes =
      model::write_pdf(document, model::WriteOptions{.object_streams = object_streams, .compact = true}, progress);
  if (!bytes) return std::unexpected(app_error_from_object_model("OPTIMIZE_FAILED", bytes.error()));
  return std::move(*bytes);
}

Status verify_optimized_bytes(EngineContext& ctx, std::vector<uint8_t> bytes,
                              const std::optional<std::string>& password) {
  auto opened = open_pdfium_document(ctx, std::move(bytes), password);
  if (!opened) {
    // The open error's own code moves into the message, so callers see one code for each failure
    // of this pass.
    return std::unexpected(
        app_error_with_message("OPTIMIZE_FAILED", opened.error().code + ": " + opened.error().message));
  }
  return {};
}

Result<DocState> commit_optimized_document(EngineContext& ctx, OptimizeCommit commit) {
  auto found = find_document(ctx, commit.doc);
  if (!found) return std::unexpected(found.error());
  if ((*found)->revision != commit.revision) return fail("DOCUMENT_CHANGED");
  // Equal size counts as no gain: with 1000 bytes before and 1000 now, the current state is
  // answered and no undo step is made.
  if (commit.bytes.size() >= commit.before) return document_state(ctx, commit.doc);
  if (auto lib = get_pdfium(ctx); !lib) return std::unexpected(lib.error());
  // PDFium's own save would undo the object streams and filters just
  // written: the next save writes these bytes while their content stands.
  auto replaced = replace_document_content(ctx, commit.doc, "optimize", std::move(commit.bytes), commit.password,
                                           "OPTIMIZE_FAILED", true);
  if (!replaced) return std::unexpected(replaced.error());
  return document_state(ctx, commit.doc);
}

Result<DocState> submit_optimize_commit(EngineShared& engine, OptimizeCommit commit) {
  auto shared = std::make_shared<OptimizeCommit>(std::move(commit));
  // The job shares one commit through the pointer, so copying the closure does not copy the bytes.
  // The commit is moved out when the job runs, so the job can run only once.
  return run_on_engine<DocState>(engine, priority::kDocument, [shared](EngineContext& ctx) {
    return commit_optimized_document(ctx, std::move(*shared));
  });
}

}  // namespace qv
