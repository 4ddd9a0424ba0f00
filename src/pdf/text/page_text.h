#pragma once
// A page's text as PDFium reads it: one code point and one view-coordinate
// box per PDFium character index, built once and shared read-only (through
// the document's page-text cache, by search, by the text commands, and by
// every subsystem that works with text).

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/area.h"
#include "pdf/pdfium/types.h"
#include "pdf/engine/page_text_fwd.h"

namespace qv {

struct EngineContext;

struct PageText {
  // One code point per PDFium character index; a value that is not a
  // Unicode scalar value is stored as U+FFFD.
  std::vector<uint32_t> chars;
  // As long as chars. The zero box stands for a character without one:
  // CR, LF, characters PDFium generated, and those PDFium gives no box for.
  std::vector<Area> boxes;
  // Where known (they may be shorter than chars, or empty): 1 for a glyph
  // that the font's text map gives no text (PDFium then reads its character
  // code as the character), and the text object each character comes from,
  // numbered from 1 in page order (0 for characters PDFium generated).
  std::vector<uint8_t> unmapped;
  std::vector<uint32_t> runs;
};

using PageTextPtr = std::shared_ptr<const PageText>;

// Most pages a document's page-text cache holds; adding one more empties it first.
inline constexpr size_t kPageTextCacheLimit = 96;

// The page's text from the document's cache, read from PDFium on a miss.
// "DOCUMENT_NOT_FOUND", "PAGE_OUT_OF_RANGE", "PDFIUM_ERROR".
Result<PageTextPtr> page_text(EngineContext& ctx, uint32_t doc, uint32_t page);
// The same for a page the caller has loaded (through load_page_for_reading):
// on a miss its text is read from `loaded` instead of loading the page again.
Result<PageTextPtr> page_text(EngineContext& ctx, uint32_t doc, uint32_t page, FPDF_PAGE loaded);

// Reads the text of a loaded page; touches no cache. "PDFIUM_ERROR" when
// PDFium cannot load the page's text.
Result<PageText> load_page_text(FPDF_PAGE page);

}  // namespace qv
