#pragma once
// The engine thread's state, lent to one job at a time.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "pdf/engine/document.h"
#include "pdf/pdfium/library.h"
#include "pdf/engine/render_cache.h"

namespace qv {

struct EngineContext {
  pdfium::LoadResult pdfium = std::unexpected(std::string("PDFium is not loaded"));
  std::unordered_map<uint32_t, Document> documents;
  RenderCache render_cache;
  uint32_t next_document_id = 1;
  std::unique_ptr<PreparedDocument> prepared;
  // The documents whose contents hold an object model, the one that read
  // one last first (content.h note_model_held).
  std::vector<uint32_t> model_holders;
};

// The loaded library, or "PDFIUM_UNAVAILABLE" with the loader's text.
Result<const pdfium::Api*> get_pdfium(const EngineContext& ctx);

}  // namespace qv
