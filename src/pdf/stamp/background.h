#pragma once
// A flat colour beneath everything on chosen pages, as a Background stamp;
// a page keeps at most one background made here ("add_background").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "pdf/model/object_model.h"

namespace qv {

struct EngineContext;

Result<DocState> add_background_job(EngineContext& ctx, uint32_t doc, const std::string& color,
                                    const std::optional<std::vector<uint32_t>>& pages);

// The work on a loaded model: "INVALID_COLOR", "NO_PAGES",
// "PAGE_OUT_OF_RANGE", "PDF_REWRITE_FAILED".
Status add_background_to_model(model::ObjectModel& model, const std::string& color,
                               const std::optional<std::vector<uint32_t>>& pages);

}  // namespace qv
