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

Result<OptimizeSource> fetch_optimize_source(EngineContext& ctx, uint32_t doc) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const Document& d = **found;
  auto bytes = save_pdfium_bytes(d);
  if (!bytes) return std::unexpected(bytes.error());
  OptimizeSource source{std::move(*bytes), d.password, d.revision};
  if (d.content->written && !d.edited_in_place) {
    source.written = *d.content->written;
  } else if (!d.history.dirty() && !d.path.empty() && d.file_size > 0) {
    source.file = d.path;
    source.file_size = d.file_size;
  }
  return source;
}

std::vector<uint8_t> optimize_original(OptimizeSource& source) {
  if (source.written) return std::move(*source.written);
  if (source.file) {
    auto read = read_pdf_file(*source.file);
    if (read && read->size() == source.file_size) return std::move(*read);
  }
  return source.bytes;
}

Result<OptimizeResult> optimize_file(JobContext& job, uint32_t doc, const OptimizeOptions& options) {
  auto source = run_on_engine<OptimizeSource>(*job.engine, priority::kBackground,
                                              [doc](EngineContext& ctx) { return fetch_optimize_source(ctx, doc); });
  if (!source) return std::unexpected(source.error());
  std::vector<uint8_t> original = optimize_original(*source);
  const uint64_t before = original.size();

  OptimizeResult result;
  std::vector<uint8_t> output;
  {
    // Work from the original: a file on disk or written by an earlier
    // optimisation has numbers and filters that PDFium's save would rewrite.
    auto document = model::load_object_model(original, source->password);
    if (!document) return std::unexpected(document.error());
    // A damaged file is read the way opening it read it: with the same
    // repairs, not with what qpdf alone makes of it.
    model::repair_broken_appearances(*document);
    const Channel& events = job.channel;
    auto counts = optimize_document(
        *document, options, [&events](uint32_t done, uint32_t total) { send_progress(events, done, total); },
        *job.cancel);
    if (!counts) return std::unexpected(counts.error());
    result.counts = *counts;
    // PDF/A-1 is built on PDF 1.4: no object streams, no cross-reference stream.
    const bool pdfa1 = declares_pdfa1(*document);
    if (pdfa1) document->xref_form = model::XrefForm::table;
    auto written = save_optimized_model(*document, options.object_streams && !pdfa1);
    if (!written) return std::unexpected(written.error());
    output = std::move(*written);
  }
  // A result that is not smaller than the original is not worth having:
  // the original stands (and "after" equals "before" says so).
  if (output.size() >= before) output = std::move(original);
  source->bytes = {};
  if (job.cancelled()) return fail("CANCELLED");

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
    if (auto written = write_output_file(write_file_atomic(target, output)); !written) {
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
