#include "pdf/redact/apply_job.h"

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/content.h"
#include "base/json.h"
#include "pdf/engine/work_budget.h"
#include "pdf/geometry/page_box.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/prune.h"
#include "pdf/redact/annotations.h"
#include "pdf/redact/document_text.h"
#include "pdf/redact/leftovers.h"
#include "pdf/redact/scrub/page_walk.h"
#include "pdf/redact/structure_text.h"
#include "pdf/redact/text_map_check.h"
#include "base/color.h"

namespace qv {

void write_apply_event(const Channel& channel, const JobEvent& event) { write_job_event(channel, event); }

Result<ApplySource> apply_source_job(EngineContext& ctx, uint32_t doc) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  auto read = defer_content_model(**found);
  if (!read) return std::unexpected(read.error());
  return ApplySource{std::move(*read), (*found)->password, (*found)->revision, (*found)->page_count()};
}

Result<ApplyResult> apply_redactions(EngineShared& engine, uint32_t doc, const std::vector<Mark>& marks,
                                     const ApplyOptions& options, const Channel& channel, const CancelFlagPtr& cancel) {
  auto source = run_on_engine<ApplySource>(engine, priority::kBackground,
                                           [doc](EngineContext& ctx) { return apply_source_job(ctx, doc); });
  if (!source) return std::unexpected(source.error());
  auto grouped = group_marks_by_page(marks, source->page_count);
  if (!grouped) return std::unexpected(grouped.error());
  // Scrubbing follows the page's forms and rasterising draws it: a page past
  // the work budget is refused before either starts.
  std::vector<uint32_t> marked_pages;
  for (const auto& entry : *grouped) marked_pages.push_back(entry.first);
  auto within = run_on_engine<bool>(engine, priority::kBackground, [doc, marked_pages](EngineContext& ctx)
                                                                         -> Result<bool> {
    auto found = find_document(ctx, doc);
    if (!found) return std::unexpected(found.error());
    for (uint32_t page : marked_pages) {
      if (auto checked = check_page_budget(**found, page); !checked) return std::unexpected(checked.error());
    }
    return true;
  });
  if (!within) return std::unexpected(within.error());
  const uint32_t total = static_cast<uint32_t>(grouped->size()) + 1;
  write_apply_event(channel, JobProgress{0, total});

  auto read = finish_content_model(std::move(source->model), "PDF_REWRITE_FAILED");
  if (!read) return std::unexpected(read.error());
  model::ObjectModel& model = *read;
  auto fill = parse_color(options.fill);
  if (!fill) return std::unexpected(fill.error());
  const std::vector<model::ObjectId> ids = model::page_ids(model);

  std::set<uint32_t> raster_pages;
  for (uint32_t page : options.rasterize) {
    if (grouped->contains(page)) raster_pages.insert(page);
  }
  ApplyStats stats;
  uint32_t annotations = 0;
  uint32_t finished = 0;
  std::set<model::ObjectId> originals;
  const ScrubOptions scrub_options{*fill, options.touched_paths};
  const std::vector<std::string> terms = mark_terms(marks);
  std::set<model::ObjectId> fonts_done;
  for (const auto& [page, rects] : *grouped) {
    if (cancel->load()) return fail("CANCELLED");
    if (page >= ids.size()) return fail("PAGE_OUT_OF_RANGE");
    const model::ObjectId page_id = ids[page];
    const std::vector<PdfRect> boxes = view_rects_to_pdf(rects, page_box(model, page_id));
    if (!raster_pages.contains(page)) {
      std::set<int64_t> emptied_mcids;
      if (scrub_page_content(model, page_id, boxes, scrub_options, stats, false, &originals, &emptied_mcids)) {
        raster_pages.insert(page);
      }
      drop_structure_alternative_text(model, page_id, emptied_mcids);
    }
    if (raster_pages.contains(page)) drop_page_structure_alternative_text(model, page_id);
    annotations += remove_marked_annotations(model, page_id, boxes);
    cut_terms_from_text_maps(model, page_id, terms, fonts_done);
    // A page thumbnail is a picture of the page as it was; the drawing
    // program's private data and the page's metadata may hold the content
    // (or a thumbnail of it) too.
    if (model::Object* object = model.get_mut(page_id); object && object->as_dict()) {
      for (const char* key : {"Thumb", "PieceInfo", "Metadata"}) object->as_dict()->remove(key);
    }
    finished += 1;
    write_apply_event(channel, JobProgress{finished, total});
  }
  drop_xfa_forms(model);
  if (options.document_text) remove_document_text(model, terms);
  drop_undrawn_originals(model, originals);
  model::prune_unreachable_objects(model);
  auto written = model::write_object_model(model);
  if (!written) return std::unexpected(written.error());
  if (cancel->load()) return fail("CANCELLED");

  ApplyCommit commit{doc,          std::move(*written), std::move(model), source->password, source->revision,
                     std::move(*grouped), raster_pages,     options,          stats,            annotations};
  return await_apply_commit(engine, std::move(commit));
}

JobOutcome run_redact_apply(JobContext& job, uint32_t doc, const std::vector<Mark>& marks,
                            const ApplyOptions& options) {
  auto result = apply_redactions(*job.engine, doc, marks, options, job.channel, job.cancel);
  if (!result) return std::unexpected(result.error());
  return done_with_result(apply_result_json(*result));
}

Result<uint64_t> start_redact_thread(std::shared_ptr<EngineShared> engine, uint32_t doc, std::vector<Mark> marks,
                                     ApplyOptions options, Channel channel) {
  if (auto fill = parse_color(options.fill); !fill) return std::unexpected(fill.error());
  return start_long_job("pdf-redact", std::move(engine), std::move(channel),
                        [doc, marks = std::move(marks), options = std::move(options)](JobContext& job) {
                          return run_redact_apply(job, doc, marks, options);
                        });
}

}  // namespace qv
