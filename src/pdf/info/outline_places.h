#pragma once
// Where on its page each outline entry leads, in the page's view space: the
// outline read through PDFium names the place in the page's user space, and
// the page's view geometry (from the document's objects, read as asked:
// every page's boxes and rotation without loading a page) maps it.

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "pdf/text/outline.h"

namespace qv {

struct EngineContext;

// The outline with "at" set for every entry whose destination names a place.
// "DOCUMENT_NOT_FOUND"; when the object view cannot be read, the entries keep
// their pages only (the reader then shows the top of the page).
Result<std::vector<OutlineNode>> read_outline_with_places(EngineContext& ctx, uint32_t doc);

}  // namespace qv
