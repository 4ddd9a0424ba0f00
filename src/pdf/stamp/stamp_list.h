#pragma once
// Which stamp kinds a document carries, and taking chosen kinds off every
// page as one undoable step ("remove_stamps").

#include <cstdint>
#include <vector>

#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "pdf/stamp/stamp_stream.h"

namespace qv {

struct EngineContext;

// The kinds present, each once, in the order of StampKind. Changes nothing.
Result<std::vector<StampKind>> list_stamps(EngineContext& ctx, uint32_t doc);

// Removes the stamps of the kinds (all five when empty) from every page that
// has any, then drops every object left unreachable. "NOTHING_TO_REMOVE"
// when no page carries such a stamp.
Result<DocState> remove_stamps_job(EngineContext& ctx, uint32_t doc, const std::vector<StampKind>& kinds);

// The removal on a loaded model: answers how many stamp streams went.
Result<size_t> remove_stamps_from_model(model::ObjectModel& model, const std::vector<StampKind>& kinds);

}  // namespace qv
