#include "pdf/optimize/optimize_job.h"

#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "base/files.h"
#include "base/json.h"
#include "pdf/model/model_io.h"
#include "pdf/model/repair.h"
#include "pdf/optimize/deliver.h"
#include "pdf/optimize/passes.h"

namespace qv {

Json optimize_result_to_json(const OptimizeResult& result) {
  Json out = Json::object();
  out["before"] = result.before;
  out["after"] = result.after;
  out["images"] = result.counts.images;
  out["fonts"] = result.counts.fonts;
  out["merged"] = result.counts.merged;
  out["removed"] = result.counts.removed;
  out["path"] = result.path ? Json(*result.path) : Json(nullptr);
  out["state"] = result.state ? doc_state_to_json(*result.state) : Json(nullptr);
  return out;
}

Result<OptimizeSource> fetch_optimize_source(EngineContext& ctx, uint32_t doc, bool pdfium_save) {
  // The walk for damage first, as before an edit: a file it rewrites is
  // read as rewritten.
  if (!pdfium_save) {
    if (auto settled = settle_structure(ctx, doc); !settled) return std::unexpected(settled.error());
  }
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  Document& d = **found;
  OptimizeSource source{{}, d.password, d.revision};
  source.password_swap = d.empty_owner_password;
  if (!pdfium_save) {
    auto deferred = defer_content_model(d);
    if (!deferred) return std::unexpected(deferred.error());
    source.model = std::move(*deferred);
  }
  if (d.content->written && !d.edited_in_place) {
    source.written = d.content->written;
  } else if (!d.history.dirty() && !d.path.empty() && d.file_size > 0) {
    source.file = d.path;
    source.file_size = d.file_size;
  }
  // PDFium's complete save reads every object of the file: seconds on a
  // large one, for bytes that go unused when the original stands. The
  // model's reading may have made it already.
  if (pdfium_save || (!source.written && !source.file)) {
    if (source.model && source.model->bytes && !source.model->of_content) {
      source.bytes = source.model->bytes;
    } else {
      auto bytes = save_pdfium_bytes(d);
      if (!bytes) return std::unexpected(bytes.error());
      source.bytes = std::make_shared<const HeldBytes>(std::move(*bytes));
    }
  }
  return source;
}

std::shared_ptr<const HeldBytes> optimize_original(OptimizeSource& source) {
  if (source.written) return std::move(source.written);
  if (source.file) {
    auto read = read_pdf_file(*source.file);
    if (read && read->size() == source.file_size) return std::make_shared<const HeldBytes>(std::move(*read));
  }
  return source.bytes ? std::move(source.bytes) : std::make_shared<const HeldBytes>();
}

namespace {

// The job's progress in the document's objects: read, walked (pages, then
// images, spread over the objects) and written, a third of the bar each;
// sent when it has moved half a percent, so that a file of many thousands
// of objects does not flood the channel.
class OptimizeBar {
 public:
  explicit OptimizeBar(const Channel& events) : events_(events) {}

  void set_objects(uint64_t objects) {
    if (objects_ == 0) objects_ = std::max<uint64_t>(objects, 1);
  }
  // Stage `stage` (0 read, 1 walk, 2 write) has come `done` of its `total`.
  void report(uint32_t stage, uint64_t done, uint64_t total) {
    set_objects(stage == 0 ? total : 0);
    if (objects_ == 0 || total == 0) return;
    const uint64_t all = 3 * objects_;
    const uint64_t now = stage * objects_ + objects_ * std::min(done, total) / total;
    if (now <= sent_ || (now < all && (now - sent_) * 200 < all)) return;
    sent_ = now;
    send_progress(events_, uint32_t(std::min<uint64_t>(now, UINT32_MAX)), uint32_t(std::min<uint64_t>(all, UINT32_MAX)));
  }

 private:
  const Channel& events_;
  uint64_t objects_ = 0;
  uint64_t sent_ = 0;
};

}  // namespace

Result<OptimizeResult> optimize_file(JobContext& job, uint32_t doc, const OptimizeOptions& options) {
  auto source = run_on_engine<OptimizeSource>(*job.engine, priority::kBackground,
                                              [doc](EngineContext& ctx) { return fetch_optimize_source(ctx, doc); });
  if (!source) return std::unexpected(source.error());
  std::shared_ptr<const HeldBytes> original = optimize_original(*source);
  if (original->empty()) {
    // The file changed on disk since it was read: the document as PDFium
    // holds it is what "smaller" is measured against.
    auto saved = run_on_engine<OptimizeSource>(*job.engine, priority::kBackground, [doc](EngineContext& ctx) {
      return fetch_optimize_source(ctx, doc, true);
    });
    if (!saved) return std::unexpected(saved.error());
    if (saved->bytes) original = std::move(saved->bytes);
  }
  const uint64_t before = original->size();

  OptimizeResult result;
  std::vector<uint8_t> output;
  {
    OptimizeBar bar(job.channel);
    model::WorkProgress reading{[&bar](uint64_t done, uint64_t total) { bar.report(0, done, total); }, job.cancel.get()};
    // The model as an edit reads it: the content's own bytes (the file as
    // opened, as the walk for damage rewrote it, or as an earlier
    // optimisation wrote it, with the numbers and filters PDFium's save
    // would rewrite) and the updates our edits appended. Its password
    // entries are those PDFium opened the document with.
    auto document = finish_content_model(std::move(*source->model), "OPTIMIZE_FAILED", &reading);
    if (job.cancelled()) return fail("CANCELLED");
    if (!document) return std::unexpected(document.error());
    bar.set_objects(document->objects.size());
    // A damaged file is read the way opening it read it: with the same
    // repairs, not with what qpdf alone makes of it.
    model::repair_broken_appearances(*document);
    auto counts = optimize_document(
        *document, options, [&bar](uint32_t done, uint32_t total) { bar.report(1, done, total); }, *job.cancel);
    if (!counts) return std::unexpected(counts.error());
    result.counts = *counts;
    // PDF/A-1 is built on PDF 1.4: no object streams, no cross-reference stream.
    const bool pdfa1 = declares_pdfa1(*document);
    if (pdfa1) document->xref_form = model::XrefForm::table;
    model::WorkProgress writing{[&bar](uint64_t done, uint64_t total) { bar.report(2, done, total); }, job.cancel.get()};
    auto written = save_optimized_model(*document, options.object_streams && !pdfa1, &writing);
    if (job.cancelled()) return fail("CANCELLED");
    if (!written) return std::unexpected(written.error());
    bar.report(2, 1, 1);
    output = std::move(*written);
  }
  // A result that is not smaller than the original is not worth having:
  // the original stands (and "after" equals "before" says so).
  const bool original_stands = output.size() >= before;
  // Only then are its bytes copied: the check and the commit take their own.
  if (original_stands) output.assign(original->begin(), original->end());
  original.reset();
  if (job.cancelled()) return fail("CANCELLED");

  // Bytes with the password entries PDFium opens the document with (what is
  // checked and committed: the model's), and with the file's own (what goes
  // to a file, as the file on disk holds them).
  auto with_entries = [&](std::vector<uint8_t> bytes, bool opened) -> Result<std::vector<uint8_t>> {
    const auto& swap = source->password_swap;
    if (!swap) return bytes;
    auto set = opened ? model::restore_password_entries(std::move(bytes), swap->written, swap->original)
                      : model::restore_password_entries(std::move(bytes), swap->original, swap->written);
    if (!set) return std::unexpected(app_error_from_object_model("OPTIMIZE_FAILED", set.error()));
    return std::move(*set);
  };
  if (original_stands) {
    auto opened_form = with_entries(std::move(output), true);
    if (!opened_form) return std::unexpected(opened_form.error());
    output = std::move(*opened_form);
  }
  auto verified =
      run_on_engine<bool>(*job.engine, priority::kBackground,
                          [copy = output, password = source->password](EngineContext& ctx) mutable -> Result<bool> {
                            if (auto ok = verify_optimized_bytes(ctx, std::move(copy), password); !ok)
                              return std::unexpected(ok.error());
                            return true;
                          });
  if (!verified) return std::unexpected(verified.error());

  result.before = before;
  result.after = output.size();
  if (options.path) {
    const std::filesystem::path target = with_extension(std::filesystem::path(*options.path), "pdf");
    auto file_form = with_entries(std::move(output), false);
    if (!file_form) return std::unexpected(file_form.error());
    result.after = file_form->size();
    if (auto written = write_output_file(write_file_atomic(target, *file_form)); !written) {
      return std::unexpected(written.error());
    }
    result.path = path_text(target);
  } else {
    OptimizeCommit commit{std::move(output), source->password, source->revision, before, doc};
    auto state = submit_optimize_commit(*job.engine, std::move(commit));
    if (!state) return std::unexpected(state.error());
    result.state = std::move(*state);
  }
  return result;
}

Result<uint64_t> start_optimize_job(std::shared_ptr<EngineShared> engine, Channel channel, uint32_t doc,
                                    OptimizeOptions options) {
  return start_long_job("pdf-optimize", std::move(engine), std::move(channel),
                        [doc, options = std::move(options)](JobContext& job) -> JobOutcome {
                          auto result = optimize_file(job, doc, options);
                          if (!result) return std::unexpected(result.error());
                          return done_with_result(optimize_result_to_json(*result));
                        });
}

}  // namespace qv
