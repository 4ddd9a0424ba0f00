#pragma once
// The rectangles that cover character ranges of a page's text.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/area.h"

namespace qv {

struct EngineContext;

// [start, end) character indices.
using RedactRange = std::pair<uint64_t, uint64_t>;

// "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", "PDFIUM_ERROR".
Result<std::vector<Area>> redaction_rects(EngineContext& ctx, uint32_t doc, uint32_t page,
                                          std::span<const RedactRange> ranges);

// [{"x", "y", "w", "h"}, ...]; values that are not finite as null.
Json write_area_list(std::span<const Area> areas);

}  // namespace qv
