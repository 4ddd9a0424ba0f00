#pragma once
// Turning pages by multiples of a quarter turn.

#include <cstdint>
#include <vector>

#include "pdf/engine/doc_state.h"

namespace qv {

inline constexpr const char* kRotateLabel = "rotate_pages";

// Adds `degrees` (a multiple of 90, any sign) to each listed page's rotation.
Result<DocState> rotate_pages_job(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages, int32_t degrees);

// The new rotation in degrees 0..359 of a page at `current` degrees turned by `degrees`.
int32_t add_rotation(int32_t current, int32_t degrees);

}  // namespace qv
