#include "pdf/redact/analyze.h"

#include <map>
#include <optional>

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "base/json.h"
#include "pdf/geometry/page_box.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/redact/document_text.h"
#include "pdf/redact/scrub/page_walk.h"

namespace qv {

namespace {

// Times the analysis starts again when the document changes under it.
constexpr uint32_t kAnalysisRestarts = 3;

struct AnalysisState {
  uint32_t doc = 0;
  std::vector<Mark> marks;
  AnalysisReply reply;
  uint32_t restarts = 0;
  // Set by the first turn (and again after a change).
  std::optional<model::ObjectModel> model;
  uint64_t revision = 0;
  PageMarks grouped;
  PageMarks::const_iterator next;
  std::vector<model::ObjectId> ids;
  std::map<uint32_t, DocumentTextPlaces> places;  // page -> where its terms stand
  std::vector<MarkAnalysis> out;
};

Status analysis_load(EngineContext& ctx, AnalysisState& s) {
  auto found = find_document(ctx, s.doc);
  if (!found) return std::unexpected(found.error());
  auto grouped = group_marks_by_page(s.marks, (*found)->page_count());
  if (!grouped) return std::unexpected(grouped.error());
  auto bytes = save_pdfium_bytes(**found);
  if (!bytes) return std::unexpected(bytes.error());
  auto loaded = model::load_object_model(*bytes, (*found)->password);
  if (!loaded) return std::unexpected(loaded.error());
  s.model = std::move(*loaded);
  s.revision = (*found)->revision;
  s.grouped = std::move(*grouped);
  s.next = s.grouped.begin();
  s.ids = model::page_ids(*s.model);
  s.out.clear();
  s.places.clear();
  // The marked terms, page by page, looked for once each.
  std::map<std::string, DocumentTextPlaces> per_term;
  for (const Mark& mark : s.marks) {
    const Mark one[1] = {mark};
    for (const std::string& term : mark_terms(one)) {
      auto it = per_term.find(term);
      if (it == per_term.end()) {
        const std::string list[1] = {term};
        it = per_term.emplace(term, find_document_text(*s.model, list)).first;
      }
      DocumentTextPlaces& p = s.places[mark.page];
      p.outline = p.outline || it->second.outline;
      p.info = p.info || it->second.info;
      p.xmp = p.xmp || it->second.xmp;
    }
  }
  return {};
}

Status analysis_page(AnalysisState& s, uint32_t page, const std::vector<Area>& rects) {
  if (page >= s.ids.size()) return fail("PAGE_OUT_OF_RANGE");
  const std::vector<PdfRect> boxes = view_rects_to_pdf(rects, page_box(*s.model, s.ids[page]));
  ApplyStats counters;
  const bool failed = scrub_page_content(*s.model, s.ids[page], boxes, ScrubOptions{}, counters, true);
  MarkAnalysis entry{page, {}};
  if (failed) entry.reasons.push_back("content");
  if (counters.text_ops != 0) entry.reasons.push_back("text");
  if (counters.images_removed != 0) entry.reasons.push_back("image");
  if (auto p = s.places.find(page); p != s.places.end()) {
    if (p->second.outline) entry.reasons.push_back("outline");
    if (p->second.info) entry.reasons.push_back("info");
    if (p->second.xmp) entry.reasons.push_back("xmp");
  }
  if (!entry.reasons.empty()) s.out.push_back(std::move(entry));
  return {};
}

// One turn; answers true when the analysis has ended (the reply was sent).
bool analysis_turn(EngineContext& ctx, AnalysisState& s, uint32_t pages_per_turn) {
  auto end_with = [&](Result<std::vector<MarkAnalysis>> result) {
    s.reply(std::move(result));
    return true;
  };
  if (s.model) {
    auto found = find_document(ctx, s.doc);
    if (!found) return end_with(std::unexpected(found.error()));
    if ((*found)->revision != s.revision) {
      if (++s.restarts > kAnalysisRestarts) return end_with(fail("DOCUMENT_CHANGED"));
      s.model.reset();
    }
  }
  if (!s.model) {
    if (auto loaded = analysis_load(ctx, s); !loaded) return end_with(std::unexpected(loaded.error()));
    return false;  // loading is this turn's work
  }
  for (uint32_t n = 0; n < pages_per_turn && s.next != s.grouped.end(); ++n, ++s.next) {
    if (auto done = analysis_page(s, s.next->first, s.next->second); !done) return end_with(std::unexpected(done.error()));
  }
  if (s.next != s.grouped.end()) return false;
  return end_with(std::move(s.out));
}

void submit_analysis_turn(EngineShared& queue, uint8_t priority, std::shared_ptr<AnalysisState> state) {
  submit_engine_job(queue, priority, std::nullopt, [&queue, state = std::move(state)](EngineContext& ctx) mutable {
    bool ended = true;
    try {
      ended = analysis_turn(ctx, *state, kAnalysisPagesPerTurn);
    } catch (const std::exception& e) {
      state->reply(std::unexpected(app_error("INTERNAL", e.what())));
    } catch (...) {
      state->reply(std::unexpected(app_error("INTERNAL")));
    }
    if (!ended) submit_analysis_turn(queue, priority::kBackground, std::move(state));
  });
}

}  // namespace

void start_mark_analysis(EngineShared& queue, uint8_t priority, uint32_t doc, std::vector<Mark> marks,
                         AnalysisReply reply) {
  auto state = std::make_shared<AnalysisState>();
  state->doc = doc;
  state->marks = std::move(marks);
  state->reply = std::move(reply);
  submit_analysis_turn(queue, priority, std::move(state));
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
