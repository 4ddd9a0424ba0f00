#include "pdf/engine/work_budget.h"

#include <mutex>

#include "base/fresh_memory.h"

#include "pdf/engine/commit.h"
#include "pdf/engine/content.h"
#include "pdf/engine/document.h"
#include "pdf/engine/work_estimate.h"

namespace qv {

// One document revision's estimate and the verdicts reached so far.
struct PageWorkCache {
  // Held by whoever reads or changes what follows: a page's estimate may be
  // made away from the engine thread (PageEstimateTask) while the engine
  // looks at the cache.
  std::mutex mu;
  // The bytes and password the estimate is still to be read from, for a
  // cache made to be estimated away from the engine thread; none once read.
  std::shared_ptr<const HeldBytes> unread_bytes;
  std::optional<std::string> unread_password;
  std::shared_ptr<WorkEstimate> estimate;  // null when the structure could not be read, or when released
  // The estimate was let go to save memory (release_page_work): it is read
  // again when a verdict not yet reached is needed.
  bool released = false;
  // Whether qpdf and PDFium count the same pages, once known.
  std::optional<bool> counts_match;
  std::vector<std::optional<bool>> within;        // per page; true when within the budget
  size_t reached = 0;                             // verdicts in `within`
  std::optional<bool> all_within;                 // when qpdf and PDFium count pages differently
  // The estimate's page for each page of the document, and how many pages
  // the document had when the estimate was read (edits since then that
  // left the pages drawn as they were may have removed or moved some).
  std::vector<uint32_t> estimated_page;
  uint32_t estimated_count = 0;
};

namespace {

// Heap readied before a page's estimate: more than most pages' objects.
constexpr size_t kEstimateHeapRoom = 2 << 20;
// Pages a reading document loads before it is closed and opened afresh:
// what it kept of them is let go, and the next one reads into the same
// memory. Opening costs a few hundredths of a second on a file of
// thousands of pages; what it keeps is a few hundred kilobytes a page.
constexpr uint32_t kPagesPerReadingDocument = 64;

std::shared_ptr<WorkEstimate> estimate_of(std::shared_ptr<const HeldBytes> bytes,
                                          const std::optional<std::string>& password) {
  if (!bytes) return nullptr;
  auto estimate = WorkEstimate::open(std::move(bytes), password);
  return estimate ? std::shared_ptr<WorkEstimate>(std::move(*estimate)) : nullptr;
}

std::shared_ptr<WorkEstimate> read_estimate(const Document& doc) {
  std::shared_ptr<const HeldBytes> bytes;
  if (!doc.edited_in_place && !doc.pdf.source().empty()) {
    bytes = doc.pdf.source().whole();
  } else if (auto saved = save_pdfium_bytes(doc)) {
    bytes = std::make_shared<const HeldBytes>(std::move(*saved));
  }
  return estimate_of(std::move(bytes), doc.password);
}

// A cache whose estimate is read from the document (`read` true) or left
// to read from the bytes it keeps (the document's as they stand, not
// edited in place).
std::shared_ptr<PageWorkCache> build_cache(const Document& doc, bool read = true) {
  auto cache = std::make_shared<PageWorkCache>();
  if (read) {
    cache->estimate = read_estimate(doc);
  } else {
    cache->unread_bytes = doc.pdf.source().whole();
    cache->unread_password = doc.password;
  }
  cache->within.resize(doc.page_count());
  cache->estimated_page = every_page_kept(doc);
  cache->estimated_count = doc.page_count();
  return cache;
}

// Whether a page of the estimate is within both bounds: the work of
// parsing it and the bytes decoded to draw it.
bool estimate_within(WorkEstimate& estimate, size_t page) {
  return estimate.page_within(page, kMaxPageWork, kMaxPageDecodedBytes);
}

// The verdict on a page reached before, if any.
std::optional<bool> known_verdict(const PageWorkCache& cache, uint32_t page) {
  if (!cache.counts_match) return std::nullopt;
  return *cache.counts_match ? cache.within[page] : cache.all_within;
}

// release_page_work, for a caller holding the cache's lock.
void release_locked(PageWorkCache* cache) {
  if (!cache || !cache->estimate) return;
  cache->estimate.reset();
  cache->released = true;
}

// Reads the estimate a cache was left to read (build_cache).
void read_unread(PageWorkCache& cache) {
  if (!cache.unread_bytes) return;
  cache.estimate = estimate_of(cache.unread_bytes, cache.unread_password);
  cache.unread_bytes.reset();
  cache.unread_password.reset();
}

bool page_within(PageWorkCache& cache, uint32_t page) {
  WorkEstimate& estimate = *cache.estimate;
  if (!cache.counts_match) cache.counts_match = estimate.page_count() == cache.estimated_count;
  if (*cache.counts_match) {
    auto& known = cache.within[page];
    if (!known) {
      known = estimate_within(estimate, cache.estimated_page[page]);
      // Every page judged (a search went through them all): the reading of
      // the file has nothing more to answer, and it is the largest thing the
      // document holds.
      if (++cache.reached == cache.within.size()) release_locked(&cache);
    }
    return *known;
  }
  // The page trees are read differently (a damaged file): which page is
  // which is unknown, so every page answers for the heaviest.
  if (!cache.all_within) {
    bool all = true;
    for (size_t i = 0; i < estimate.page_count() && all; ++i) all = estimate_within(estimate, i);
    cache.all_within = all;
    release_locked(&cache);
  }
  return *cache.all_within;
}

}  // namespace

Status check_page_budget(const Document& doc, uint32_t page) {
  if (page >= doc.page_count()) return {};
  // An estimate of a document edited in place is not one of its content's.
  std::shared_ptr<PageWorkCache> own;
  std::shared_ptr<PageWorkCache>& work = doc.edited_in_place || !doc.content ? own : doc.content->page_work;
  // A carried estimate holds one verdict per page of the content it was
  // carried to; one that does not is read again.
  if (!work || work->within.size() != doc.page_count()) work = build_cache(doc);
  PageWorkCache& cache = *work;
  std::lock_guard<std::mutex> lock(cache.mu);
  read_unread(cache);
  std::optional<bool> within = cache.released ? known_verdict(cache, page) : std::nullopt;
  if (cache.released && !within) {
    cache.estimate = read_estimate(doc);
    cache.released = false;
  }
  if (!within) {
    if (!cache.estimate) return {};
    // qpdf keeps what it reads for the estimate: tens of kilobytes a page,
    // hundreds of megabytes over a large document.
    fault_in_heap_room(kEstimateHeapRoom);
    within = page_within(cache, page);
  }
  if (*within) return {};
  return std::unexpected(
      app_error("PAGE_TOO_COMPLEX", "This page nests, repeats or packs its drawings too much to be drawn safely."));
}

void carry_page_work(Content& next, const std::shared_ptr<PageWorkCache>& known, const std::vector<uint32_t>& from) {
  if (!known) return;
  std::lock_guard<std::mutex> lock(known->mu);
  // Not yet read: the next content reads its own.
  if (known->unread_bytes) return;
  auto carried = std::make_shared<PageWorkCache>();
  carried->estimate = known->estimate;
  carried->released = known->released;
  carried->counts_match = known->counts_match;
  carried->all_within = known->all_within;
  carried->estimated_count = known->estimated_count;
  for (uint32_t before : from) {
    if (before >= known->within.size()) return;  // not a page the cache knew: read the estimate again
    carried->within.push_back(known->within[before]);
    if (known->within[before]) ++carried->reached;
    carried->estimated_page.push_back(known->estimated_page[before]);
  }
  next.page_work = std::move(carried);
}

void release_page_work(PageWorkCache* cache) {
  if (!cache) return;
  std::lock_guard<std::mutex> lock(cache->mu);
  release_locked(cache);
}

std::optional<PageEstimateTask> pending_page_estimate(const Document& doc, uint32_t page) {
  // A document edited in place is estimated from a save of it, which only
  // the engine thread can make; a carried or released estimate is read
  // again from the document, on the engine thread too.
  if (page >= doc.page_count() || doc.edited_in_place || !doc.content || doc.pdf.source().empty()) {
    return std::nullopt;
  }
  std::shared_ptr<PageWorkCache>& work = doc.content->page_work;
  if (!work || work->within.size() != doc.page_count()) work = build_cache(doc, false);
  std::lock_guard<std::mutex> lock(work->mu);
  if (work->released || (!work->unread_bytes && !work->estimate)) return std::nullopt;
  if (work->counts_match && (*work->counts_match ? work->within[page].has_value() : work->all_within.has_value())) {
    return std::nullopt;
  }
  return PageEstimateTask{work, page};
}

void PageEstimateTask::run() const {
  std::lock_guard<std::mutex> lock(cache->mu);
  try {
    read_unread(*cache);
    if (!cache->estimate || page >= cache->within.size()) return;
    fault_in_heap_room(kEstimateHeapRoom);
    page_within(*cache, page);
  } catch (...) {
    // No verdict: the check on the engine thread measures the page itself,
    // and answers as it answers any job that fails so.
  }
}

Result<pdfium::Page> load_document_page(const Document& doc, uint32_t page) {
  if (auto within = check_page_budget(doc, page); !within) return std::unexpected(within.error());
  pdfium::Page loaded = doc.pdf.load_page(static_cast<int>(page));
  if (!loaded) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::last_error()));
  return loaded;
}

Result<pdfium::Page> load_page_for_reading(Document& doc, uint32_t page) {
  if (auto within = check_page_budget(doc, page); !within) return std::unexpected(within.error());
  const pdfium::FileBytes& source = doc.pdf.source();
  // Changed in place, PDFium's document no longer reads as its bytes do.
  if (doc.edited_in_place || source.empty()) {
    doc.reading = {};
    return load_document_page(doc, page);
  }
  if (doc.reading && (doc.reading_pages >= kPagesPerReadingDocument ||
                      doc.reading.source().pieces() != source.pieces())) {
    doc.reading = {};
  }
  if (!doc.reading) {
    auto opened = pdfium::PdfDocument::open(source, doc.password ? doc.password->c_str() : nullptr,
                                            pdfium::PdfDocument::FormLayer::none);
    if (!opened || opened->page_count() != static_cast<int>(doc.page_count())) {
      return load_document_page(doc, page);
    }
    doc.reading = std::move(*opened);
    doc.reading_pages = 0;
  }
  ++doc.reading_pages;
  pdfium::Page loaded = doc.reading.load_page(static_cast<int>(page));
  if (!loaded) return std::unexpected(app_error_from_pdfium("PDFIUM_ERROR", pdfium::last_error()));
  return loaded;
}

pdfium::PdfDocument with_form_layer(pdfium::PdfDocument pdf, const std::optional<std::string>& password) {
  if (pdfium::api().FPDF_GetFormType(pdf.get()) != 0) {
    auto estimate = WorkEstimate::open(pdf.source().whole(), password);
    if (estimate && (*estimate)->field_tree_size() > kMaxFieldTreeNodes) return pdf;
  }
  pdf.start_form_layer();
  return pdf;
}

}  // namespace qv
