#include "pdf/redact/commit.h"

#include <algorithm>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/jobs.h"
#include "base/json.h"
#include "pdf/pdfium/error.h"
#include "pdf/redact/ink_check.h"
#include "pdf/redact/overlay.h"
#include "pdf/text/page_text.h"

namespace qv {

namespace {

bool commit_is_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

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
  auto shared = std::make_shared<ApplyCommit>(std::move(commit));
  return run_on_engine<ApplyResult>(engine, priority::kDocument,
                                    [shared](EngineContext& ctx) { return apply_commit_job(ctx, std::move(*shared)); });
}

Result<std::vector<uint32_t>> pages_with_text_left(const pdfium::PdfDocument& doc, const PageMarks& marks,
                                                   const std::set<uint32_t>& raster_pages) {
  std::vector<uint32_t> found;
  for (const auto& [page, rects] : marks) {
    if (raster_pages.contains(page)) continue;
    pdfium::Page loaded = doc.load_page(static_cast<int>(page));
    if (!loaded) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::last_error()));
    auto text = load_page_text(loaded.get());
    if (!text) return std::unexpected(text.error());
    const size_t n = std::min(text->chars.size(), text->boxes.size());
    bool left = false;
    for (size_t i = 0; i < n && !left; ++i) {
      if (commit_is_space(text->chars[i])) continue;
      const Area& b = text->boxes[i];
      if (!(b.w > 0) || !(b.h > 0)) continue;
      const float cx = b.x + b.w / 2, cy = b.y + b.h / 2;
      for (const Area& r : rects) {
        if (r.x <= cx && cx <= r.x + r.w && r.y <= cy && cy <= r.y + r.h) {
          left = true;
          break;
        }
      }
    }
    if (left) found.push_back(page);
  }
  return found;
}

Status install_redacted_document(EngineContext& ctx, uint32_t doc, std::vector<uint8_t> bytes,
                                 const std::optional<std::string>& password) {
  return replace_document_content(ctx, doc, kRedactLabel, std::move(bytes), password, "REDACT_FAILED");
}

Result<ApplyResult> apply_commit_job(EngineContext& ctx, ApplyCommit commit) {
  auto found = find_document(ctx, commit.doc);
  if (!found) return std::unexpected(found.error());
  if ((*found)->revision != commit.revision) return fail("DOCUMENT_CHANGED");
  if (auto api = get_pdfium(ctx); !api) return std::unexpected(api.error());

  std::vector<uint32_t> forced;
  {
    auto temporary = load_pdfium_bytes(commit.bytes, commit.password);
    if (!temporary) return std::unexpected(app_error_from_pdfium("REDACT_FAILED", temporary.error()));
    auto left = pages_with_text_left(*temporary, commit.marks, commit.raster_pages);
    if (!left) return std::unexpected(left.error());
    forced = std::move(*left);
    // Drawn text that the page text does not list under a mark.
    std::set<uint32_t> checked = commit.raster_pages;
    checked.insert(forced.begin(), forced.end());
    auto inked = pages_with_text_ink_left(*temporary, commit.marks, checked);
    if (!inked) return std::unexpected(inked.error());
    forced.insert(forced.end(), inked->begin(), inked->end());
    std::sort(forced.begin(), forced.end());
  }
  commit.raster_pages.insert(forced.begin(), forced.end());
  auto final_bytes = redact_page(commit.bytes, commit.password, commit.marks, commit.options, commit.raster_pages);
  if (!final_bytes) return std::unexpected(final_bytes.error());
  commit.bytes = {};
  if (auto installed = install_redacted_document(ctx, commit.doc, std::move(*final_bytes), commit.password);
      !installed) {
    return std::unexpected(installed.error());
  }
  auto state = document_state(ctx, commit.doc);
  if (!state) return std::unexpected(state.error());
  return ApplyResult{std::move(*state), commit.stats, commit.annotations,
                     std::vector<uint32_t>(commit.raster_pages.begin(), commit.raster_pages.end()), std::move(forced)};
}

}  // namespace qv
