#pragma once
// Deleting pages; a document always keeps at least one.

#include <cstdint>
#include <vector>

#include "pdf/engine/doc_state.h"

namespace qv {

inline constexpr const char* kDeleteLabel = "delete_pages";

// Removes the listed pages as one step. "CANNOT_DELETE_ALL_PAGES" when the
// list names every page, after the checks of check_page_list.
Result<DocState> delete_pages_job(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages);

}  // namespace qv
