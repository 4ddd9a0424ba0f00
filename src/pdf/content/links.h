#pragma once
// Link annotations drawn by the user: a rectangle of the displayed page that
// opens a web or mail address or jumps to a page of the document
// ("add_link"), written through the object model since PDFium cannot make them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/content/transform.h"
#include "pdf/engine/doc_state.h"
#include "base/error.h"
#include "pdf/model/object_model.h"

namespace qv {

struct EngineContext;

struct NewLink {
  Area rect;
  std::optional<std::string> uri;
  std::optional<uint32_t> target_page;
};

// The address as the link stores it: trimmed; http://, https:// and
// mailto: addresses as given; a text with a dot and without ':' or space
// gets "https://" in front; anything else "INVALID_URI". Bytes outside
// 7-bit ASCII (and control characters) are percent-encoded, as /URI needs.
Result<std::string> link_address(std::string_view uri);

// "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", "INVALID_LINK", "INVALID_URI",
// "PDFIUM_ERROR", "PDF_REWRITE_FAILED", the open errors.
Result<DocState> add_link_annotation(EngineContext& ctx, uint32_t doc, uint32_t page, const NewLink& link);

// The annotation added to the model and listed in the page's /Annots.
Status add_link_to_model(model::ObjectModel& model, uint32_t page, const Area& rect,
                         const std::optional<std::string>& address, std::optional<uint32_t> target_page);

}  // namespace qv
