#pragma once
// Analysis of marks before applying them: where applying would remove more
// than the marked areas (a whole page's content, whole text operations,
// whole images), found by a dry run of the content walk, and where a marked
// term also stands in text no page draws (outline, information, XMP).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "pdf/engine/queue.h"
#include "pdf/redact/marks.h"

namespace qv {

struct EngineContext;

struct MarkAnalysis {
  uint32_t page = 0;
  // A subsequence of "content", "text", "image" (what applying removes
  // beyond the marks), then of "outline", "info", "xmp" (where the page's
  // marked terms also stand).
  std::vector<std::string> reasons;
};

// Marked pages walked in one turn of the engine thread; between turns the
// engine runs whatever else is queued.
inline constexpr uint32_t kAnalysisPagesPerTurn = 6;

using AnalysisReply = std::function<void(Result<std::vector<MarkAnalysis>>)>;

// The analysis of pdf_redact_analyze in turns: the first is queued at
// `priority`, the others at the class of background work, so that renders
// and document commands wait at most one turn. `reply` is called once, on
// the engine thread; when a turn is dropped unrun it is never called (and
// is destroyed). A document that changes between turns is analysed afresh.
void start_mark_analysis(EngineShared& queue, uint8_t priority, uint32_t doc, std::vector<Mark> marks,
                         AnalysisReply reply);

// [{"page", "reasons"}, ...]
Json mark_analysis_json(const std::vector<MarkAnalysis>& list);

}  // namespace qv
