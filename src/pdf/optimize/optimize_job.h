#pragma once
// The optimise job: the open document's current bytes are fetched from the
// engine thread, optimised in the object model on the job's own thread
// ("pdf-optimize"), checked in PDFium and written to a file or committed in
// place of the open document. Progress runs by the objects read, walked
// and written; Cancel is read between objects, pages and images.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf/engine/channel.h"
#include "pdf/engine/content.h"
#include "pdf/engine/doc_state.h"
#include "pdf/engine/document.h"
#include "pdf/engine/jobs.h"
#include "pdf/optimize/options.h"

namespace qv {

struct EngineContext;
struct EngineShared;

// The document as PDFium saves it when the job begins, and where its
// original stands: what "smaller" is measured against and what stays when
// the optimised file is not smaller.
struct OptimizeSource {
  // PDFium's save, or the complete file the model was read from: shared
  // with the document where it holds them, not copied.
  std::shared_ptr<const HeldBytes> bytes;
  std::optional<std::string> password;
  uint64_t revision = 0;
  // The bytes a save would write as they are (an earlier optimisation).
  std::shared_ptr<const HeldBytes> written;
  // The file on disk, when the document has not changed since it was opened
  // or saved, with the size it had then.
  std::optional<std::filesystem::path> file;
  uint64_t file_size = 0;
  // The document's password entries as PDFium reads them and as its file
  // holds them, where they differ (an empty owner password).
  std::optional<Document::PasswordEntriesSwap> password_swap;
  // The document's model as every edit reads it, to be finished on the
  // job's thread.
  std::optional<DeferredModel> model;
};

// The original the result is measured against: the written bytes, else the
// unchanged file on disk (when it still has its size), else PDFium's save
// (empty when the file was the original and changed on disk).
std::shared_ptr<const HeldBytes> optimize_original(OptimizeSource& source);

struct OptimizeResult {
  uint64_t before = 0;
  uint64_t after = 0;
  OptimizeCounts counts;
  std::optional<std::string> path;  // the file written
  std::optional<DocState> state;    // the document after the commit
};

// {"before", "after", "images", "fonts", "merged", "removed", "path", "state"}.
Json optimize_result_to_json(const OptimizeResult& result);

// Engine job. "DOCUMENT_NOT_FOUND", "PDFIUM_ERROR". PDFium saves the
// document only where no original stands (or when `pdfium_save` asks).
Result<OptimizeSource> fetch_optimize_source(EngineContext& ctx, uint32_t doc, bool pdfium_save = false);

// The job's steps.
Result<OptimizeResult> optimize_file(JobContext& job, uint32_t doc, const OptimizeOptions& options);

// Registers the job, starts its thread and answers the id.
Result<uint64_t> start_optimize_job(std::shared_ptr<EngineShared> engine, Channel channel, uint32_t doc,
                                    OptimizeOptions options);

}  // namespace qv
