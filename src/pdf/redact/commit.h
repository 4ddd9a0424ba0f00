#pragma once
// The commit of applying redactions: the one engine job that changes the
// open document. It refuses a document that changed since the job read it,
// forces rasterisation where text is still found under a mark, rasterises
// the overlaid pages that need it, and installs the result as one undoable
// step.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "pdf/engine/queue.h"
#include "pdf/model/object_model.h"
#include "pdf/pdfium/file_bytes.h"
#include "pdf/pdfium/handles.h"
#include "pdf/redact/apply_options.h"
#include "pdf/redact/marks.h"

namespace qv {

struct EngineContext;

// History label of applied redactions.
inline constexpr std::string_view kRedactLabel = "redact";

struct ApplyCommit {
  uint32_t doc = 0;
  pdfium::FileBytes bytes;  // the scrubbed document (shared with the check on the instances)
  // Those bytes with the overlays drawn (draw_overlays): the job draws them
  // beside its check, and the commit only rasterises the pages that need it.
  std::vector<uint8_t> overlaid;
  std::optional<std::string> password;
  uint64_t revision = 0;  // the revision the job read
  PageMarks marks;
  std::set<uint32_t> raster_pages;
  ApplyOptions options;
  ApplyStats stats;
  uint32_t annotations = 0;
  // The marked pages with text left under a mark, when the job's check
  // found them already (on the raster instances); otherwise the commit
  // checks.
  std::optional<std::vector<uint32_t>> forced;
  // The model of `overlaid`: where no page is rasterised those bytes are
  // the result, and the new content takes it, so that a save or the next
  // edit does not read the whole file again.
  std::shared_ptr<model::ObjectModel> overlaid_model;
  // `overlaid` is the file a save writes of that model (OverlaidFile):
  // where no page is rasterised, saves write it as it stands.
  bool overlaid_saved_form = false;
};

struct ApplyResult {
  DocState state;
  ApplyStats stats;
  uint32_t annotations = 0;
  std::vector<uint32_t> rasterized;  // ascending
  std::vector<uint32_t> forced;      // rasterised only because text was left under a mark
};

// {"state", "stats", "annotations", "rasterized", "forced"}
Json apply_result_json(const ApplyResult& result);

// Runs apply_commit_job at class 0 and waits; "CANCELLED" when it is dropped unrun.
Result<ApplyResult> await_apply_commit(EngineShared& engine, ApplyCommit commit);

// The commit itself (engine thread).
Result<ApplyResult> apply_commit_job(EngineContext& ctx, ApplyCommit commit);

// Puts the final bytes in place of the open document with an undo step
// "redact"; when PDFium cannot open them the document is reopened from its
// own bytes and "REDACT_FAILED" is answered. Every page keeps its size but
// the `rasterized` ones, which are read again. `model`, when given, is the
// model of `bytes`, which the new content keeps; with `saved_form` the
// bytes are the file a save writes of it, which saves then write as they
// stand.
Status install_redacted_document(EngineContext& ctx, uint32_t doc, std::vector<uint8_t> bytes,
                                 const std::optional<std::string>& password, const std::set<uint32_t>& rasterized,
                                 std::shared_ptr<model::ObjectModel> model = nullptr, bool saved_form = false);

}  // namespace qv
