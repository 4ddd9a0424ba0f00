#include "pdf/redact/apply_job.h"

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "pdf/engine/content.h"
#include "pdf/engine/document.h"
#include "base/json.h"
#include "pdf/engine/work_budget.h"
#include "pdf/geometry/page_box.h"
#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/prune.h"
#include "pdf/redact/annotations.h"
#include "pdf/redact/document_text.h"
#include "pdf/redact/ink_check.h"
#include "pdf/redact/kept_walks.h"
#include "pdf/redact/leftovers.h"
#include "pdf/redact/overlay.h"
#include "pdf/redact/scrub/page_walk.h"
#include "pdf/redact/structure_text.h"
#include "pdf/redact/text_map_check.h"
#include "base/color.h"
#include "base/parallel.h"
#include "pdf/view/raster_pool.h"

namespace qv {

namespace {

// Threads that walk pages side by side: each holds one page's walk.
constexpr size_t kMaxScrubWorkers = 6;

// Raster instances the check of the scrubbed pages takes. Each one opens the
// scrubbed file, walks its page tree and loads the fonts of its pages for
// itself, and a page checked costs more beside many others: on large files
// three check about as fast as six (the check runs beside the drawing and
// writing of the overlays, which takes about as long) for half the CPU.
constexpr size_t kCheckInstances = 3;

}  // namespace

void write_apply_event(const Channel& channel, const JobEvent& event) { write_job_event(channel, event); }

Result<ApplySource> apply_source_job(EngineContext& ctx, uint32_t doc) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  // The walk for damage an open put off is done here, on the file the marks
  // were found on, as every object-model edit does it: left pending, it
  // would be done at the first save over the redacted file instead, reading
  // all of that file again for a model the record already holds. Where the
  // walk reads the whole model, the job takes that model rather than
  // reading the file a second time.
  const bool held_before = (*found)->content->model != nullptr;
  if (auto settled = settle_structure(ctx, doc); !settled) return std::unexpected(settled.error());
  found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  auto read = defer_content_model(**found);
  if (!read) return std::unexpected(read.error());
  if (Content& content = *(*found)->content; !held_before && read->held && content.model) {
    // The record had no model before the walk: it goes on without one, as
    // it would have had the job read the file itself.
    read->held.reset();
    std::shared_ptr<model::ObjectModel> walked = std::move(content.model);
    if (walked.use_count() == 1) {
      read->ready = std::move(*walked);
    } else {
      read->held = std::move(walked);
    }
  }
  std::optional<std::filesystem::path> library;
  if (ctx.pdfium) library = (*ctx.pdfium)->path;
  auto walks = std::dynamic_pointer_cast<const KeptPageWalks>(content_findings(**found, read->held));
  return ApplySource{std::move(*read),  (*found)->password, (*found)->revision, (*found)->page_count(),
                     std::move(library), std::move(walks)};
}

Result<std::optional<std::vector<uint32_t>>> ink_left_on_instances(EngineShared& engine, uint32_t doc,
                                                                   pdfium::FileBytes bytes,
                                                                   const std::optional<std::string>& password,
                                                                   const PageMarks& marks,
                                                                   const std::set<uint32_t>& skip,
                                                                   const CancelFlagPtr& cancel) {
  using Found = std::optional<std::vector<uint32_t>>;
  std::vector<std::pair<uint32_t, const std::vector<Area>*>> pages;
  for (const auto& [page, rects] : marks) {
    if (!skip.contains(page)) pages.emplace_back(page, &rects);
  }
  if (pages.empty()) return Found(std::vector<uint32_t>());
  auto library = run_on_engine<std::filesystem::path>(
      engine, priority::kBackground, [](EngineContext& ctx) -> Result<std::filesystem::path> {
        if (!ctx.pdfium) return fail("PDFIUM_UNAVAILABLE");
        return (*ctx.pdfium)->path;
      });
  if (!library) return Found();
  auto source = std::make_shared<RasterSource>();
  source->doc = doc;
  source->bytes = std::move(bytes);
  source->password = password;
  source->library = std::move(*library);
  std::vector<char> left(pages.size(), 0);  // each place written by one thread only
  const RasterTask check = [&](size_t i, FPDF_DOCUMENT opened) -> Status {
    auto found = text_ink_left(opened, pages[i].first, *pages[i].second);
    if (!found) return std::unexpected(found.error());
    left[i] = *found ? 1 : 0;
    return {};
  };
  if (auto checked = raster_tasks(source, pages.size(), check, cancel.get(), kCheckInstances); !checked) {
    if (checked.error().code == "CANCELLED") return std::unexpected(checked.error());
    return Found();
  }
  std::vector<uint32_t> found;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (left[i]) found.push_back(pages[i].first);
  }
  return Found(std::move(found));
}

namespace {

// Scrubbing follows the page's forms and rasterising draws it: a page past
// the work budget is refused before either starts.
Status check_marked_pages_budget(EngineShared& engine, uint32_t doc, const PageMarks& grouped) {
  std::vector<uint32_t> marked_pages;
  for (const auto& entry : grouped) marked_pages.push_back(entry.first);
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
  return {};
}

// The scrub of the marked pages and what it gathers on the way, shared by
// the windows of pages it goes through.
//
// The pages' walks run side by side a window of pages at a time, each
// reading the model as the pages before the window left it; the writes,
// which add objects and change shared ones (fonts' text maps, the
// structure tree), follow one page after another in page order, so the
// document comes out as a walk and write of one page after another makes
// it. A page object the page tree lists twice is walked only once its
// earlier listing was written. A page the analysis walked just so is not
// walked again: its kept walk is compressed and written.
struct MarkedPagesScrub {
  model::ObjectModel& model;
  const std::vector<model::ObjectId>& ids;
  const KeptPageWalks* kept_walks;
  const ScrubOptions& scrub_options;
  const std::vector<std::string>& terms;
  const Channel& channel;
  const CancelFlagPtr& cancel;
  const uint32_t total;
  std::set<uint32_t>& raster_pages;
  ApplyStats& stats;
  uint32_t& annotations;
  std::set<model::ObjectId>& originals;
  std::set<model::ObjectId>& annotations_taken;
  uint32_t finished = 0;
  std::set<model::ObjectId> fonts_done;

  // The pages from `start` to `end` of one window, each place by its page.
  struct Window {
    size_t start = 0;
    size_t end = 0;
    std::vector<std::vector<PdfRect>> boxes;
    std::vector<std::vector<model::ObjectId>> contents;
    std::vector<std::optional<PageScrub>> walks;
    std::vector<const PageScrub*> kept;
    std::vector<size_t> ahead;  // the pages walked ahead of their writes
  };

  Status run(const std::vector<std::pair<uint32_t, const std::vector<Area>*>>& pages,
             std::map<model::ObjectId, uint32_t>& listed) {
    const size_t workers = parallel_workers(kMaxScrubWorkers);
    const size_t window = workers * 8;
    for (size_t start = 0; start < pages.size(); start += window) {
      if (cancel->load()) return fail("CANCELLED");
      Window w = prepare_window(pages, listed, start, std::min(pages.size(), start + window));
      walk_window(w, pages, workers);
      if (auto written = write_window(w, pages); !written) return written;
    }
    return {};
  }

  // Each page's boxes in PDF space, and which pages may be walked ahead:
  // neither rasterised nor listed twice, with contents to walk.
  Window prepare_window(const std::vector<std::pair<uint32_t, const std::vector<Area>*>>& pages,
                        std::map<model::ObjectId, uint32_t>& listed, size_t start, size_t end) {
    Window w;
    w.start = start;
    w.end = end;
    w.boxes.resize(end - start);
    w.contents.resize(end - start);
    w.walks.resize(end - start);
    w.kept.assign(end - start, nullptr);
    for (size_t k = start; k < end; ++k) {
      const auto [page, rects] = pages[k];
      w.boxes[k - start] = view_rects_to_pdf(*rects, page_box(model, ids[page]));
      if (raster_pages.contains(page) || listed[ids[page]] != 1) continue;
      auto listed_contents = model::page_content_ids(model, ids[page]);
      if (!listed_contents) continue;
      w.contents[k - start] = std::move(*listed_contents);
      w.kept[k - start] =
          kept_page_walk(kept_walks, page, ids[page], w.contents[k - start], w.boxes[k - start], scrub_options);
      w.ahead.push_back(k);
    }
    return w;
  }

  void walk_window(Window& w, const std::vector<std::pair<uint32_t, const std::vector<Area>*>>& pages,
                   size_t workers) {
    const size_t start = w.start;
    parallel_for(w.ahead.size(), workers, [&](size_t i) {
      const size_t k = w.ahead[i];
      if (cancel->load(std::memory_order_relaxed)) return;
      if (const PageScrub* walked = w.kept[k - start]) {
        PageScrub copy = *walked;
        compress_page_scrub(copy);
        w.walks[k - start] = std::move(copy);
        return;
      }
      w.walks[k - start] =
          walk_page_scrub(model, ids[pages[k].first], w.contents[k - start], w.boxes[k - start], scrub_options);
    });
  }

  // The window's pages written one after another in page order.
  Status write_window(Window& w, const std::vector<std::pair<uint32_t, const std::vector<Area>*>>& pages) {
    const size_t start = w.start;
    for (size_t k = start; k < w.end; ++k) {
      if (cancel->load()) return fail("CANCELLED");
      const uint32_t page = pages[k].first;
      const model::ObjectId page_id = ids[page];
      const std::vector<PdfRect>& page_boxes = w.boxes[k - start];
      if (!raster_pages.contains(page)) {
        std::set<int64_t> emptied_mcids;
        const bool failed =
            w.walks[k - start]
                ? scrub_page_content(model, page_id, std::move(*w.walks[k - start]), stats, &originals, &emptied_mcids)
                : scrub_page_content(model, page_id, page_boxes, scrub_options, stats, false, &originals,
                                     &emptied_mcids);
        if (failed) raster_pages.insert(page);
        drop_structure_alternative_text(model, page_id, emptied_mcids);
      }
      if (raster_pages.contains(page)) drop_page_structure_alternative_text(model, page_id);
      annotations += take_marked_annotations(model, page_id, page_boxes, annotations_taken);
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
    return {};
  }
};

}  // namespace

Result<ApplyResult> apply_redactions(EngineShared& engine, uint32_t doc, const std::vector<Mark>& marks,
                                     const ApplyOptions& options, const Channel& channel, const CancelFlagPtr& cancel) {
  auto source = run_on_engine<ApplySource>(engine, priority::kBackground,
                                           [doc](EngineContext& ctx) { return apply_source_job(ctx, doc); });
  if (!source) return std::unexpected(source.error());
  // The check near the end draws on the raster instances: their copies of
  // PDFium load while the model is read and the pages are walked.
  if (source->library) warm_raster_pool(*source->library);
  auto grouped = group_marks_by_page(marks, source->page_count);
  if (!grouped) return std::unexpected(grouped.error());
  if (auto within = check_marked_pages_budget(engine, doc, *grouped); !within) {
    return std::unexpected(within.error());
  }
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
  std::set<model::ObjectId> originals;
  std::set<model::ObjectId> annotations_taken;
  const std::vector<std::string> terms = mark_terms(marks);
  const ScrubOptions scrub_options{*fill, options.touched_paths, std::make_shared<ScrubFontCache>(), terms};
  std::vector<std::pair<uint32_t, const std::vector<Area>*>> pages;
  std::map<model::ObjectId, uint32_t> listed;
  for (const auto& [page, rects] : *grouped) {
    if (page >= ids.size()) return fail("PAGE_OUT_OF_RANGE");
    pages.emplace_back(page, &rects);
    listed[ids[page]] += 1;
  }
  MarkedPagesScrub scrub{model,        ids,   source->walks.get(), scrub_options, terms,     channel,
                         cancel,       total, raster_pages,        stats,         annotations, originals,
                         annotations_taken, 0,           {}};
  if (auto scrubbed = scrub.run(pages, listed); !scrubbed) return std::unexpected(scrubbed.error());
  drop_removed_fields(model, std::move(annotations_taken));
  drop_xfa_forms(model);
  if (options.document_text) remove_document_text(model, terms);
  drop_undrawn_originals(model, originals);
  model::prune_unreachable_objects(model);
  auto written = model::write_object_model(model);
  if (!written) return std::unexpected(written.error());
  if (cancel->load()) return fail("CANCELLED");
  // The instances read the scrubbed file from the same piece the commit
  // holds, not from a copy of it.
  pdfium::FileBytes scrubbed(std::move(*written));

  // The overlays do not depend on what the check finds (a page it forces is
  // rasterised from the overlaid bytes in the commit): they are drawn and
  // written on a second thread while the check runs on the instances.
  Result<std::optional<std::vector<uint32_t>>> forced = std::optional<std::vector<uint32_t>>();
  Result<OverlaidFile> overlaid = OverlaidFile{};
  parallel_for(2, 2, [&](size_t i) {
    if (i == 0) {
      forced = ink_left_on_instances(engine, doc, scrubbed, source->password, *grouped, raster_pages, cancel);
    } else {
      overlaid = draw_overlays(model, *grouped, options);
    }
  });
  if (!forced) return std::unexpected(forced.error());
  if (!overlaid) return std::unexpected(overlaid.error());
  // The commit checks the scrubbed file itself only where the instances
  // could not; otherwise it goes before the commit waits for the engine.
  if (*forced) scrubbed = {};
  ApplyCommit commit{doc,
                     std::move(scrubbed),
                     std::move(overlaid->bytes),
                     source->password,
                     source->revision,
                     std::move(*grouped),
                     raster_pages,
                     options,
                     stats,
                     annotations,
                     std::move(*forced),
                     std::make_shared<model::ObjectModel>(std::move(model)),
                     overlaid->saved_form};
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
