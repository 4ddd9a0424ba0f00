#pragma once
// Applying redaction marks to an open document as a long job ("pdf-redact"):
// the job reads the document's bytes through the engine, scrubs the marked
// pages of its own copy in the object model on its own thread, removes the
// annotations under the marks, and hands the copy to the commit.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pdf/engine/channel.h"
#include "pdf/engine/jobs.h"
#include "pdf/engine/content.h"
#include "pdf/model/object_model.h"
#include "pdf/pdfium/file_bytes.h"
#include "pdf/redact/apply_options.h"
#include "pdf/redact/commit.h"
#include "pdf/redact/marks.h"

namespace qv {

struct EngineContext;
struct KeptPageWalks;

// What the job reads of the open document.
struct ApplySource {
  DeferredModel model;  // finished on the job's thread
  std::optional<std::string> password;
  uint64_t revision = 0;
  uint32_t page_count = 0;
  // The engine's copy of PDFium, which the raster instances load again.
  std::optional<std::filesystem::path> library;
  // The walks an analysis kept with the model handed over (kept_walks.h).
  std::shared_ptr<const KeptPageWalks> walks;
};

// The engine job that hands over the document's current content (unsaved
// edits included) as an object model, read as an object-model edit reads it
// (content.h): numbers and streams stand as the file holds them, not as
// a complete save by PDFium would rewrite them; with it the walks an
// analysis kept with that model. "DOCUMENT_NOT_FOUND", "PDFIUM_ERROR",
// "PDF_REWRITE_FAILED".
Result<ApplySource> apply_source_job(EngineContext& ctx, uint32_t doc);

// Checks the fill colour ("INVALID_COLOR"), registers the job and starts its
// thread; answers the job id.
Result<uint64_t> start_redact_thread(std::shared_ptr<EngineShared> engine, uint32_t doc, std::vector<Mark> marks,
                                     ApplyOptions options, Channel channel);

// The body of the thread "pdf-redact": the job's outcome, which the long-job
// runner turns into the final event after removing the job id.
JobOutcome run_redact_apply(JobContext& job, uint32_t doc, const std::vector<Mark>& marks, const ApplyOptions& options);

// The whole job: read, group, scrub, write, check and draw the overlays side
// by side, commit.
Result<ApplyResult> apply_redactions(EngineShared& engine, uint32_t doc, const std::vector<Mark>& marks,
                                     const ApplyOptions& options, const Channel& channel, const CancelFlagPtr& cancel);

// The check for text left under a mark (ink_check.h), which draws each
// marked page not in `skip` twice, run on the raster instances side by side
// over the scrubbed `bytes`: the pages with text left, ascending. Nothing
// when the instances cannot run it (none could be loaded, or one cannot
// read the bytes): the commit then checks on the engine, which reports its
// own failures. "CANCELLED".
Result<std::optional<std::vector<uint32_t>>> ink_left_on_instances(EngineShared& engine, uint32_t doc,
                                                                   pdfium::FileBytes bytes,
                                                                   const std::optional<std::string>& password,
                                                                   const PageMarks& marks,
                                                                   const std::set<uint32_t>& skip,
                                                                   const CancelFlagPtr& cancel);

// Sends one event of the job; a failed send is ignored.
void write_apply_event(const Channel& channel, const JobEvent& event);

}  // namespace qv
