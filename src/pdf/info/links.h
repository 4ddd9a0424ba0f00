#pragma once
// The clickable links of one page: where each sits in view coordinates and
// where it leads (a web or mail address, or a page of the same document).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/area.h"
#include "pdf/pdfium/types.h"

namespace qv {

struct EngineContext;

struct LinkInfo {
  Area rect;
  std::optional<std::string> uri;
  std::optional<uint32_t> page;
};

// The address of a URI action when it is a web or mail address
// ("https://", "http://", "mailto:", any letter case), trimmed.
std::optional<std::string> read_action_uri(FPDF_DOCUMENT document, FPDF_ACTION action);
// The same test on text already read.
std::optional<std::string> accept_uri(std::string_view text);

// "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", "PDFIUM_ERROR".
Result<std::vector<LinkInfo>> pdf_links_job(EngineContext& ctx, uint32_t doc, uint32_t page);

Json links_to_json(const std::vector<LinkInfo>& links);

}  // namespace qv
