#pragma once
// The bound on the work PDFium may do for one page or one document, checked
// before PDFium sees it: a page that would take PDFium minutes and gigabytes
// (forms that draw themselves, exponential nesting) is refused, so the
// engine thread goes on answering. Every command and job that loads a page
// of an open document loads it through load_document_page.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "pdf/pdfium/handles.h"

namespace qv {

struct Content;
struct Document;
struct PageWorkCache;

// Most work one page may take (units of WorkEstimate::page_work):
// ten million content operators, or a hundred thousand forms drawn.
inline constexpr uint64_t kMaxPageWork = 10'000'000;
// Most field dictionaries the form layer may visit.
inline constexpr uint64_t kMaxFieldTreeNodes = 200'000;

// "PAGE_TOO_COMPLEX" when loading the page would take more than the budget.
// Estimated once per page and document revision; a document whose structure
// cannot be estimated is left to PDFium.
Status check_page_budget(const Document& doc, uint32_t page);

// Gives a new content what was known of its pages' work in the content
// before (`known`), for a change that left every remaining page drawn as it
// was: page i is now page `from[i]`. Reading the estimate again would cost
// as much as the edit many times over on a large file, for verdicts that
// still hold.
void carry_page_work(Content& next, const std::shared_ptr<PageWorkCache>& known, const std::vector<uint32_t>& from);

// Lets go of an estimate's reading of the file (qpdf's objects: hundreds of
// megabytes for a manual of thousands of pages read through), keeping the
// verdicts reached so far; it is read again when a page without one is loaded.
void release_page_work(PageWorkCache* cache);

// A page's budget estimate made away from the engine thread, so that the
// engine answers other commands while a heavy page (a content stream that
// inflates to hundreds of megabytes) is measured: taken on the engine
// thread by pending_page_estimate, run anywhere, and the check that
// follows on the engine (check_page_budget) finds the verdict reached,
// the same verdict as if it had made the estimate itself.
struct PageEstimateTask {
  std::shared_ptr<PageWorkCache> cache;
  uint32_t page = 0;
  void run() const;
};
// The estimate check_page_budget would make for the page of a document, or
// none where its verdict is known, or where only the engine thread can
// make it (a document edited in place, an estimate carried or let go).
std::optional<PageEstimateTask> pending_page_estimate(const Document& doc, uint32_t page);

// The page, loaded after the budget check: "PAGE_TOO_COMPLEX", or
// "PDFIUM_ERROR" with PDFium's text when PDFium cannot load it.
Result<pdfium::Page> load_document_page(const Document& doc, uint32_t page);

// The same for a page loaded only to be read (its text), not drawn or
// changed: loaded from the document's reading document (Document::reading)
// where the document is as its bytes say, else as load_document_page loads
// it. The page must be closed before the next call for the same document.
Result<pdfium::Page> load_page_for_reading(Document& doc, uint32_t page);

// A document opened without its form-fill environment, given one when its
// field tree is within the budget: a pathological tree leaves the document
// without the form layer (pages are drawn with the fields' appearances,
// fields cannot be filled through PDFium).
pdfium::PdfDocument with_form_layer(pdfium::PdfDocument pdf, const std::optional<std::string>& password);

}  // namespace qv
