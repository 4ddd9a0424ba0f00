#pragma once
// Inserting one blank page of a given size.

#include <cstdint>

#include "pdf/engine/doc_state.h"

namespace qv {

inline constexpr const char* kInsertBlankLabel = "insert_blank_page";

// Page sides accepted for new and resized pages, in points.
inline constexpr float kMinPageSide = 36.0f;
inline constexpr float kMaxPageSide = 14400.0f;
// False for a side outside the limits or not a number.
bool valid_page_side(float side);

// Inserts an empty width x height page that takes index `at` (the page
// count appends). "PAGE_OUT_OF_RANGE", "INVALID_PAGE_SIZE".
Result<DocState> insert_blank_page_job(EngineContext& ctx, uint32_t doc, uint32_t at, float width, float height);

}  // namespace qv
