#include "pdf/engine/work_budget.h"

#include "pdf/engine/commit.h"
#include "pdf/engine/document.h"
#include "pdf/model/work_estimate.h"

namespace qv {

// One document revision's estimate and the verdicts reached so far.
struct PageWorkCache {
  std::unique_ptr<model::WorkEstimate> estimate;  // null when the structure could not be read
  std::vector<std::optional<bool>> within;        // per page; true when within the budget
  std::optional<bool> all_within;                 // when qpdf and PDFium count pages differently
};

namespace {

std::shared_ptr<PageWorkCache> build_cache(const Document& doc) {
  auto cache = std::make_shared<PageWorkCache>();
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  if (!doc.pdf_edited) {
    bytes = doc.pdf.bytes();
  } else if (auto saved = save_pdfium_bytes(doc)) {
    bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*saved));
  }
  if (bytes) {
    if (auto estimate = model::WorkEstimate::open(std::move(bytes), doc.password)) {
      cache->estimate = std::move(*estimate);
    }
  }
  cache->within.resize(doc.page_count());
  return cache;
}

bool page_within(PageWorkCache& cache, uint32_t page, uint32_t page_count) {
  model::WorkEstimate& estimate = *cache.estimate;
  if (estimate.page_count() == page_count) {
    auto& known = cache.within[page];
    if (!known) known = estimate.page_work(page) <= kMaxPageWork;
    return *known;
  }
  // The page trees are read differently (a damaged file): which page is
  // which is unknown, so every page answers for the heaviest.
  if (!cache.all_within) {
    bool all = true;
    for (size_t i = 0; i < estimate.page_count() && all; ++i) all = estimate.page_work(i) <= kMaxPageWork;
    cache.all_within = all;
  }
  return *cache.all_within;
}

}  // namespace

Status check_page_budget(const Document& doc, uint32_t page) {
  if (page >= doc.page_count()) return {};
  if (!doc.page_work) doc.page_work = build_cache(doc);
  if (!doc.page_work->estimate) return {};
  if (page_within(*doc.page_work, page, doc.page_count())) return {};
  return std::unexpected(
      app_error("PAGE_TOO_COMPLEX", "This page nests or repeats its drawings too many times to be drawn safely."));
}

Result<pdfium::Page> load_document_page(const Document& doc, uint32_t page) {
  if (auto within = check_page_budget(doc, page); !within) return std::unexpected(within.error());
  pdfium::Page loaded = doc.pdf.load_page(static_cast<int>(page));
  if (!loaded) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::last_error()));
  return loaded;
}

pdfium::PdfDocument adopt_pdfium_document(FPDF_DOCUMENT doc, std::vector<uint8_t> bytes,
                                          const std::optional<std::string>& password) {
  auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  auto layer = pdfium::PdfDocument::FormLayer::when_present;
  if (pdfium::api().FPDF_GetFormType(doc) != 0) {
    auto estimate = model::WorkEstimate::open(shared, password);
    if (estimate && (*estimate)->field_tree_size() > kMaxFieldTreeNodes) layer = pdfium::PdfDocument::FormLayer::none;
  }
  return pdfium::PdfDocument::adopt(doc, std::move(shared), layer);
}

}  // namespace qv
