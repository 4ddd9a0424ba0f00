/*
 * Turns a finished scrub into the open document's new content. The waiting thread hands an
 * ApplyCommit to the engine, where the job compares revisions, settles which pages must become
 * pictures, rasterises those over the overlaid bytes and installs the result. Installing comes
 * after every check and the rasterising, so a failure in those returns before the document's
 * content is replaced.
 */
#include "pdf/redact/commit.h"

#include <algorithm>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/jobs.h"
#include "base/json.h"
#include "pdf/pdfium/error.h"
#include "pdf/redact/ink_check.h"
#include "pdf/redact/overlay.h"

namespace qv {


Json apply_result_json(const ApplyResult& result) {
  Json out = Json::object();
  out["state"] = doc_state_to_json(result.state);
  out["stats"] = apply_stats_json(result.stats);
  out["annotations"] = result.annotations;
  out["rasterized"] = result.rasterized;
  out["forced"] = result.forced;
  return out;
}

Result<ApplyResult> await_apply_commit(EngineShared& engine, ApplyCommit commit) {
  // Held by shared pointer so that copying the callable does not copy the document's bytes. The
  // job moves the commit out, so it can run only once.
  auto shared = std::make_shared<ApplyCommit>(std::move(commit));
  return run_on_engine<ApplyResult>(engine, priority::kDocument,
                                    [shared](EngineContext& ctx) { return apply_commit_job(ctx, std::move(*shared)); });
}

Status install_redacted_document(EngineContext& ctx, uint32_t doc, std::vector<uint8_t> bytes,
                                 const std::optional<std::string>& password, const std::set<uint32_t>& rasterized,
                                 std::shared_ptr<model::ObjectModel> model, bool saved_form) {
  // Scrubbing changes what pages draw, never their boxes or the page tree:
  // only a rasterised page, drawn anew, has its size read again (asking
  // every page's size loads every page of the file).
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const SizesKept sizes = sizes_kept_but(**found, std::vector<uint32_t>(rasterized.begin(), rasterized.end()));
  // The saved form is a statement about the model's bytes, so without a model the flag is ignored.
  const bool keep_written = saved_form && model != nullptr;
  return replace_document_content(ctx, doc, kRedactLabel, std::move(bytes), password, "REDACT_FAILED", keep_written,
                                  sizes, std::move(model));
}

Result<ApplyResult> apply_commit_job(EngineContext& ctx, ApplyCommit commit) {
  auto found = find_document(ctx, commit.doc);
  if (!found) return std::unexpected(found.error());
  // An edit made while the job worked on its own copy would be overwritten by the install.
  if ((*found)->revision != commit.revision) return fail("DOCUMENT_CHANGED");
  if (auto api = get_pdfium(ctx); !api) return std::unexpected(api.error());

  std::vector<uint32_t> forced;
  // An empty list means the check ran and found nothing; only an absent one makes the engine check
  // here.
  if (commit.forced) {
    forced = std::move(*commit.forced);
  } else {
    auto temporary = load_pdfium_bytes(commit.bytes, commit.password);
    if (!temporary) return std::unexpected(app_error_from_pdfium("REDACT_FAILED", temporary.error()));
    auto left = pages_with_text_ink_left(*temporary, commit.marks, commit.raster_pages);
    if (!left) return std::unexpected(left.error());
    forced = std::move(*left);
    std::sort(forced.begin(), forced.end());
  }
  // Merged before the model is judged, since a forced page alone also outdates it. With pages {2}
  // asked for and {5} forced, the result lists 2 and 5 as rasterized and 5 as forced.
  commit.raster_pages.insert(forced.begin(), forced.end());
  // Only the check reads the scrubbed bytes; the rest works on the overlaid ones, so this hold on
  // them ends before rasterising.
  commit.bytes = {};
  // A rasterised page is drawn anew over the overlaid bytes: the model no
  // longer stands for the result.
  if (!commit.raster_pages.empty()) {
    commit.overlaid_model.reset();
    commit.overlaid_saved_form = false;
  }
  auto final_bytes =
      rasterize_overlaid_pages(std::move(commit.overlaid), commit.password, commit.options, commit.raster_pages);
  if (!final_bytes) return std::unexpected(final_bytes.error());
  if (auto installed = install_redacted_document(ctx, commit.doc, std::move(*final_bytes), commit.password,
                                                      commit.raster_pages, std::move(commit.overlaid_model),
                                                      commit.overlaid_saved_form);
      !installed) {
    return std::unexpected(installed.error());
  }
  // Read after the install, so the answer describes the redacted document.
  auto state = document_state(ctx, commit.doc);
  if (!state) return std::unexpected(state.error());
  return ApplyResult{std::move(*state), commit.stats, commit.annotations,
                     std::vector<uint32_t>(commit.raster_pages.begin(), commit.raster_pages.end()), std::move(forced)};
}

}  // namespace qv
