#pragma once
// The one check of a page selection shared by the page commands.

#include <cstdint>
#include <vector>

#include "base/error.h"

namespace qv {

struct EngineContext;

// The requested indices sorted ascending, each once, all below the page
// count. "DOCUMENT_NOT_FOUND" (checked first), "NO_PAGES", "PAGE_OUT_OF_RANGE".
Result<std::vector<uint32_t>> check_page_list(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages);

}  // namespace qv
