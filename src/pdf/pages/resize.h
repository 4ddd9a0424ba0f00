#pragma once
// Resizing pages: new media and crop boxes at the origin, the visible
// content scaled uniformly to fit and centred, annotations moved with it.

#include <cstdint>
#include <vector>

#include "pdf/engine/doc_state.h"
#include "pdf/pages/page_boxes.h"

namespace qv {

inline constexpr const char* kResizeLabel = "resize_pages";

// The content transform that fits `old_box` into a width x height page
// (unrotated sides) and centres it.
FS_MATRIX resize_matrix(const BoxEdges& old_box, float width, float height);

// width and height are as the page is displayed; "INVALID_PAGE_SIZE" outside
// 36 to 14400 points.
Result<DocState> resize_pages_job(EngineContext& ctx, uint32_t doc, const std::vector<uint32_t>& pages, float width,
                                  float height);

}  // namespace qv
