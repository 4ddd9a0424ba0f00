#include "pdf/redact/analyze.h"

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/json.h"
#include "pdf/geometry/page_box.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/redact/scrub/page_walk.h"

namespace qv {

Result<std::vector<MarkAnalysis>> analyze_marks(EngineContext& ctx, uint32_t doc, const std::vector<Mark>& marks) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  auto grouped = group_marks_by_page(marks, (*found)->page_count());
  if (!grouped) return std::unexpected(grouped.error());
  auto bytes = save_pdfium_bytes(**found);
  if (!bytes) return std::unexpected(bytes.error());
  auto loaded = model::load_object_model(*bytes, (*found)->password);
  if (!loaded) return std::unexpected(loaded.error());
  const std::vector<model::ObjectId> ids = model::page_ids(*loaded);

  std::vector<MarkAnalysis> out;
  for (const auto& [page, rects] : *grouped) {
    if (page >= ids.size()) return fail("PAGE_OUT_OF_RANGE");
    const std::vector<PdfRect> boxes = view_rects_to_pdf(rects, page_box(*loaded, ids[page]));
    ApplyStats counters;
    const bool failed = scrub_page_content(*loaded, ids[page], boxes, ScrubOptions{}, counters, true);
    MarkAnalysis entry{page, {}};
    if (failed) entry.reasons.push_back("content");
    if (counters.text_ops != 0) entry.reasons.push_back("text");
    if (counters.images_removed != 0) entry.reasons.push_back("image");
    if (!entry.reasons.empty()) out.push_back(std::move(entry));
  }
  return out;
}

Json mark_analysis_json(const std::vector<MarkAnalysis>& list) {
  Json out = Json::array();
  for (const MarkAnalysis& entry : list) {
    Json item = Json::object();
    item["page"] = entry.page;
    item["reasons"] = entry.reasons;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace qv
