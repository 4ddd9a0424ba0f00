#pragma once
// Duplicating pages: each copy stands directly after its page.

#include <cstdint>
#include <vector>

#include "pdf/engine/doc_state.h"

namespace qv {

inline constexpr const char* kDuplicateLabel = "duplicate_pages";

Result<DocState> duplicate_pages_job(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages);

}  // namespace qv
