#pragma once
// Taking content off a page as the user sees it: deleting one page object
// ("delete_object"), and covering an area with an opaque rectangle drawn on
// top of everything ("whiteout"; what it covers stays in the file).

#include <cstdint>
#include <optional>
#include <string>

#include "pdf/content/transform.h"
#include "pdf/engine/doc_state.h"
#include "base/error.h"

namespace qv {

struct EngineContext;

// "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", then after the snapshot (the
// document restored): "OBJECT_NOT_FOUND", "PDFIUM_ERROR".
Result<DocState> delete_page_object(EngineContext& ctx, uint32_t doc, uint32_t page, uint32_t index);

// White unless a colour text is given. "DOCUMENT_NOT_FOUND",
// "PAGE_OUT_OF_RANGE", "INVALID_RECT" (w or h not above 0.5),
// "INVALID_COLOR", then after the snapshot: "INVALID_TRANSFORM", "PDFIUM_ERROR".
Result<DocState> whiteout_area(EngineContext& ctx, uint32_t doc, uint32_t page, const Area& rect,
                               const std::optional<std::string>& color);

}  // namespace qv
