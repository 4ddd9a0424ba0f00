/*
 * Answers which links a page has: the job finds the document, checks the page number, loads the
 * page through PDFium and lets the shared reader collect the links, which a second function turns
 * into JSON.
 */
#include "pdf/info/links.h"

#include "base/json.h"
#include "pdf/engine/context.h"
#include "pdf/engine/document.h"
#include "pdf/engine/work_budget.h"
#include "pdf/pdfium/handles.h"

namespace qv {

Result<std::vector<LinkInfo>> pdf_links_job(EngineContext& ctx, uint32_t doc, uint32_t page) {
  auto found = find_document(ctx, doc);
  if (!found) return std::unexpected(found.error());
  const Document& d = **found;
  // Page numbers count from 0, so in a document of 3 pages number 3 is already refused.
  if (page >= d.page_count()) return fail("PAGE_OUT_OF_RANGE");
  auto loaded_or = load_document_page(d, page);
  if (!loaded_or) return std::unexpected(loaded_or.error());
  // The handle must outlive the reading of the links below.
  pdfium::Page loaded = std::move(*loaded_or);
  return read_page_links(d.pdf.get(), loaded.get());
}

Json links_to_json(const std::vector<LinkInfo>& links) {
  Json out = Json::array();
  for (const auto& l : links) {
    Json one = Json::object();
    one["rect"] = area_to_json(l.rect);
    one["uri"] = l.uri ? Json(*l.uri) : Json(nullptr);
    one["page"] = l.page ? Json(*l.page) : Json(nullptr);
    out.push_back(std::move(one));
  }
  return out;
}

}  // namespace qv
