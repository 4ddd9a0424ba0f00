#pragma once
// The links of one page for the front end: the page's links as the shared
// reader finds them, and their JSON records.

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "pdf/text/page_links.h"

namespace qv {

struct EngineContext;

// "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", "PDFIUM_ERROR".
Result<std::vector<LinkInfo>> pdf_links_job(EngineContext& ctx, uint32_t doc, uint32_t page);

Json links_to_json(const std::vector<LinkInfo>& links);

}  // namespace qv
