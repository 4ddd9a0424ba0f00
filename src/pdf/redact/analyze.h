#pragma once
// Analysis of marks before applying them: where applying would remove more
// than the marked areas (a whole page's content, whole text operations,
// whole images), found by a dry run of the content walk.

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/engine/error.h"
#include "pdf/engine/json_fwd.h"
#include "pdf/redact/marks.h"

namespace qv {

struct EngineContext;

struct MarkAnalysis {
  uint32_t page = 0;
  std::vector<std::string> reasons;  // a subsequence of "content", "text", "image"
};

// The engine job of pdf_redact_analyze; changes nothing.
Result<std::vector<MarkAnalysis>> analyze_marks(EngineContext& ctx, uint32_t doc, const std::vector<Mark>& marks);

// [{"page", "reasons"}, ...]
Json mark_analysis_json(const std::vector<MarkAnalysis>& list);

}  // namespace qv
