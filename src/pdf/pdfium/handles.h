#pragma once
// RAII owners of PDFium objects. Each releases what it owns through the
// process-wide function table; none outlives the loaded library (it is never
// unloaded).

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "pdf/pdfium/error.h"
#include "pdf/pdfium/file_bytes.h"
#include "pdf/pdfium/library.h"

namespace qv::pdfium {

struct PageCloser {
  void operator()(FPDF_PAGE p) const { api().FPDF_ClosePage(p); }
};
using Page = std::unique_ptr<std::remove_pointer_t<FPDF_PAGE>, PageCloser>;

struct BitmapDestroyer {
  void operator()(FPDF_BITMAP p) const;
};
using Bitmap = std::unique_ptr<std::remove_pointer_t<FPDF_BITMAP>, BitmapDestroyer>;

struct TextPageCloser {
  void operator()(FPDF_TEXTPAGE p) const;
};
using TextPage = std::unique_ptr<std::remove_pointer_t<FPDF_TEXTPAGE>, TextPageCloser>;

// A page object that belongs to no page yet; once a page takes it over,
// release() hands ownership to the page.
struct PageObjectDestroyer {
  void operator()(FPDF_PAGEOBJECT p) const;
};
using PageObject = std::unique_ptr<std::remove_pointer_t<FPDF_PAGEOBJECT>, PageObjectDestroyer>;

// The caller's hold on a font loaded into a document; text objects made with
// it keep the font alive on their own.
struct FontCloser {
  void operator()(FPDF_FONT p) const;
};
using Font = std::unique_ptr<std::remove_pointer_t<FPDF_FONT>, FontCloser>;

// A bare document handle without form environment: documents created to
// receive pages, and sources opened only to import from. The bytes a source
// was opened from must outlive it.
struct DocumentCloser {
  void operator()(FPDF_DOCUMENT p) const;
};
using RawDocument = std::unique_ptr<std::remove_pointer_t<FPDF_DOCUMENT>, DocumentCloser>;

// A document opened only to import pages from, together with the bytes it
// reads. Pages imported from it go on reading its objects and bytes after
// the import, so it must live as long as every document that received pages
// from it (moving it keeps the bytes where they are).
struct ImportSource {
  std::vector<uint8_t> bytes;  // declared first: destroyed after the document
  RawDocument doc;
  FPDF_DOCUMENT get() const { return doc.get(); }
};

// An open PDFium document together with the bytes it was opened from (PDFium
// reads them lazily, so they live as long as the document) and, for
// documents with an interactive form, the form-fill environment.
class PdfDocument {
 public:
  PdfDocument() = default;
  PdfDocument(PdfDocument&&) noexcept = default;
  PdfDocument& operator=(PdfDocument&&) noexcept = default;
  ~PdfDocument() = default;

  // Whether a document with an interactive form gets its form-fill
  // environment. PDFium walks the whole field tree when it builds one.
  enum class FormLayer { when_present, none };

  // Takes over a handle of a document PDFium opened from `bytes` (or created).
  static PdfDocument adopt(FPDF_DOCUMENT doc, std::vector<uint8_t> bytes, FormLayer layer = FormLayer::when_present);
  // Opens a document that PDFium reads from the pieces of `source` (kept
  // with the document); the password may be null.
  static std::expected<PdfDocument, Error> open(FileBytes source, const char* password,
                                                FormLayer layer = FormLayer::when_present);
  // Builds the form-fill environment of a document opened without one.
  void start_form_layer();

  // The bytes the document was opened from (empty for a created document).
  const FileBytes& source() const;

  FPDF_DOCUMENT get() const { return state_ ? state_->doc : nullptr; }
  // The form-fill environment, or null when the document has no form.
  FPDF_FORMHANDLE form() const { return state_ ? state_->form : nullptr; }
  explicit operator bool() const { return get() != nullptr; }

  int page_count() const;
  // Loads a page; null on failure.
  Page load_page(int index) const;

  // Keeps a document that pages were imported from until this document is
  // closed or replaced.
  void keep_import_source(ImportSource source);


 private:
  struct State {
    FileBytes source;
    FPDF_FILEACCESS access{};
    FPDF_DOCUMENT doc = nullptr;
    FPDF_FORMHANDLE form = nullptr;
    FormFillInfo form_info;  // PDFium keeps a pointer to it while the form lives
    // Destroyed after the destructor has closed `doc`, which may read them.
    std::vector<ImportSource> sources;
    ~State();
  };
  std::unique_ptr<State> state_;
};

}  // namespace qv::pdfium
