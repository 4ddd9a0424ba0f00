#include "pdf/redact/analyze.h"

#include <map>
#include <optional>
#include <string_view>
#include <thread>

#include "base/json.h"
#include "base/parallel.h"
#include "pdf/engine/context.h"
#include "pdf/engine/engine.h"
#include "pdf/engine/jobs.h"
#include "pdf/engine/content.h"
#include "pdf/geometry/page_box.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/redact/annotations.h"
#include "pdf/redact/document_text.h"
#include "pdf/redact/kept_walks.h"
#include "pdf/redact/scrub/page_walk.h"
#include "pdf/redact/text_map_check.h"

namespace qv {

namespace {

// Times the analysis starts again when the document changes under it.
constexpr uint32_t kAnalysisRestarts = 3;

struct AnalysisSource {
  DeferredModel model;  // finished on the analysis thread
  uint64_t revision = 0;
  uint32_t page_count = 0;
};

Result<AnalysisSource> analysis_source_job(EngineContext& ctx, uint32_t doc, const std::vector<Mark>& marks) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  // The marks are checked against the document before it is read.
  if (auto grouped = group_marks_by_page(marks, (*found)->page_count()); !grouped) {
    return std::unexpected(grouped.error());
  }
  auto read = defer_content_model(**found);
  if (!read) return std::unexpected(read.error());
  return AnalysisSource{std::move(*read), (*found)->revision, (*found)->page_count()};
}

Result<std::vector<MarkAnalysis>> run_analysis(EngineShared& engine, uint32_t doc, const std::vector<Mark>& marks) {
  for (uint32_t attempt = 0;; ++attempt) {
    auto source = run_on_engine<AnalysisSource>(engine, priority::kBackground,
                                                [doc, &marks](EngineContext& ctx) { return analysis_source_job(ctx, doc, marks); });
    if (!source) return std::unexpected(source.error());
    const bool of_content = source->model.of_content;
    const std::weak_ptr<const model::ObjectModel> held = source->model.held;
    auto read = finish_content_model(std::move(source->model), "PDF_REWRITE_FAILED");
    if (!read) return std::unexpected(read.error());
    const size_t objects_before = read->objects.size();
    // The pages' walks are worth keeping for the apply only where the model
    // they ran on is the record's (or becomes it below).
    auto walks = of_content || !held.expired() ? std::make_shared<KeptPageWalks>() : nullptr;
    auto result = analyze_model(*read, source->page_count, marks, walks.get());
    if (!result) return result;
    // The analysis only reads the model, except that a page whose /Contents
    // is a stream written straight into it gets that stream as an object of
    // its own for the walk. A model it left as read is the record's to keep:
    // an apply that usually follows takes a copy instead of reading the
    // file again, and writes the walks kept with it.
    const bool as_read = read->objects.size() == objects_before;
    std::shared_ptr<model::ObjectModel> kept;
    if (of_content && as_read) kept = std::make_shared<model::ObjectModel>(std::move(*read));
    std::weak_ptr<const model::ObjectModel> walked = held;
    if (kept) walked = kept;
    if (!as_read) walks.reset();
    auto revision = run_on_engine<uint64_t>(engine, priority::kBackground,
                                            [doc, revision = source->revision, kept, walked, walks](
                                                EngineContext& ctx) mutable -> Result<uint64_t> {
      auto found = find_document(ctx, doc);
      if (!found) return std::unexpected(found.error());
      if (kept) keep_content_model(ctx, doc, revision, std::move(kept));
      if (walks) keep_content_findings(ctx, doc, revision, walked, std::move(walks));
      return (*found)->revision;
    });
    if (!revision) return std::unexpected(revision.error());
    if (*revision == source->revision) return result;
    if (attempt + 1 > kAnalysisRestarts) return fail("DOCUMENT_CHANGED");
  }
}

// Threads that look at pages side by side.
constexpr size_t kMaxAnalysisWorkers = 6;

}  // namespace

Result<std::vector<MarkAnalysis>> analyze_model(model::ObjectModel& model, uint32_t page_count,
                                                const std::vector<Mark>& marks, KeptPageWalks* kept) {
  auto grouped = group_marks_by_page(marks, page_count);
  if (!grouped) return std::unexpected(grouped.error());
  const std::vector<model::ObjectId> ids = model::page_ids(model);
  // The marked terms, page by page: every term looked for in one walk of
  // the document's text (a walk per term made hundreds of hits cost
  // hundreds of walks).
  std::map<uint32_t, DocumentTextPlaces> places;
  const std::vector<std::string> terms = mark_terms(marks);
  const std::vector<DocumentTextPlaces> found = find_document_text(model, terms);
  std::map<std::string_view, const DocumentTextPlaces*> per_term;
  for (size_t k = 0; k < terms.size(); ++k) per_term.emplace(terms[k], &found[k]);
  for (const Mark& mark : marks) {
    const Mark one[1] = {mark};
    for (const std::string& term : mark_terms(one)) places[mark.page] |= *per_term.at(term);
  }
  const bool xfa = has_xfa_forms(model);
  // Each page's walk (a dry run) and text-map check only read the model,
  // so the pages are looked at side by side.
  struct PageLook {
    uint32_t page = 0;
    std::vector<PdfRect> boxes;
    std::optional<std::vector<model::ObjectId>> contents;
    bool failed = true;
    ApplyStats counters;
    bool wrong_text_map = false;
    uint32_t annotations = 0;  // annotations under the marks, which applying removes
    std::optional<PageScrub> walk;  // for `kept`
  };
  std::vector<PageLook> looks;
  for (const auto& [page, rects] : *grouped) {
    if (page >= ids.size()) return fail("PAGE_OUT_OF_RANGE");
    PageLook look;
    look.page = page;
    look.boxes = view_rects_to_pdf(rects, page_box(model, ids[page]));
    if (auto listed = model::page_content_ids(model, ids[page])) look.contents = std::move(*listed);
    looks.push_back(std::move(look));
  }
  // The walks run with the options an apply takes by default.
  ScrubOptions walk_options;
  walk_options.fonts = std::make_shared<ScrubFontCache>();
  walk_options.terms = mark_terms(marks);
  parallel_for(looks.size(), parallel_workers(kMaxAnalysisWorkers), [&](size_t i) {
    PageLook& look = looks[i];
    const model::ObjectId id = ids[look.page];
    if (look.contents) {
      PageScrub walked =
          walk_page_scrub(model, id, *look.contents, look.boxes, walk_options, kept != nullptr, false);
      look.failed = walked.failed;
      if (!walked.failed) look.counters = walked.counters;
      if (kept) look.walk = std::move(walked);
    }
    look.wrong_text_map = page_has_wrong_text_map(model, id);
    look.annotations = marked_annotation_count(model, id, look.boxes);
  });
  if (kept) {
    kept->fill = walk_options.fill;
    kept->touched_paths = walk_options.touched_paths;
    kept->terms = walk_options.terms;
    for (PageLook& look : looks) {
      if (!look.walk) continue;
      kept->pages.emplace(look.page, KeptPageWalk{ids[look.page], std::move(*look.contents), std::move(look.boxes),
                                                  std::move(*look.walk)});
    }
  }
  std::vector<MarkAnalysis> out;
  for (const PageLook& look : looks) {
    MarkAnalysis entry{look.page, {}, {}};
    if (look.failed) entry.reasons.push_back("content");
    if (look.counters.text_ops != 0) entry.reasons.push_back("text");
    if (look.counters.images_removed != 0) entry.reasons.push_back("image");
    if (look.wrong_text_map) entry.reasons.push_back("font");
    if (look.annotations != 0) entry.reasons.push_back("annotations");
    if (auto p = places.find(look.page); p != places.end()) {
      for (std::string& reason : p->second.reasons()) entry.reasons.push_back(std::move(reason));
      entry.places = p->second.places;
    }
    if (xfa && look.page == grouped->begin()->first) entry.reasons.push_back("xfa");
    if (!entry.reasons.empty()) out.push_back(std::move(entry));
  }
  return out;
}

void start_mark_analysis(std::shared_ptr<EngineShared> engine, uint32_t doc, std::vector<Mark> marks,
                         AnalysisReply reply) {
  auto body = [engine, doc, marks = std::move(marks), reply]() mutable {
    set_thread_name("pdf-redact-analyze");
    Result<std::vector<MarkAnalysis>> result = fail("INTERNAL");
    try {
      result = run_analysis(*engine, doc, marks);
    } catch (const std::exception& e) {
      result = std::unexpected(app_error("INTERNAL", e.what()));
    } catch (...) {
      result = fail("INTERNAL");
    }
    reply(std::move(result));
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (...) {
    reply(fail("INTERNAL"));
  }
}

Json mark_analysis_json(const std::vector<MarkAnalysis>& list) {
  Json out = Json::array();
  for (const MarkAnalysis& entry : list) {
    Json item = Json::object();
    item["page"] = entry.page;
    item["reasons"] = entry.reasons;
    if (!entry.places.empty()) {
      Json places = Json::array();
      for (const TextPlace& place : entry.places) {
        places.push_back({{"at", place.at}, {"reason", place.reason}, {"change", place.removed ? "removed" : "cut"}});
      }
      item["places"] = std::move(places);
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace qv
