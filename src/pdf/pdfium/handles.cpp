/*
 * Opens, holds and closes PDFium objects in the order PDFium needs. A PdfDocument keeps its
 * handle, form environment and import sources in one heap-allocated state, which adopt() fills and
 * the destructor takes down. The small closers at the end serve the unique_ptr aliases.
 */
#include "pdf/pdfium/handles.h"

namespace qv::pdfium {

PdfDocument PdfDocument::adopt(FPDF_DOCUMENT doc, std::vector<uint8_t> bytes, FormLayer layer) {
  // Moving the vector keeps its buffer, which PDFium already reads.
  return adopt(doc, std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), layer);
}

PdfDocument PdfDocument::adopt(FPDF_DOCUMENT doc, std::shared_ptr<const std::vector<uint8_t>> bytes, FormLayer layer) {
  PdfDocument out;
  out.state_ = std::make_unique<State>();
  out.state_->bytes = std::move(bytes);
  out.state_->doc = doc;
  if (layer == FormLayer::none) return out;
  const Api& a = api();
  // PDFium keeps the address of form_info, which stays put when the PdfDocument is moved because
  // the state is on the heap.
  FPDF_FORMHANDLE form = a.FPDFDOC_InitFormFillEnvironment(doc, &out.state_->form_info);
  if (form) {
    // Type 0 means no form, so the environment is ended at once and form() stays null.
    if (a.FPDF_GetFormType(doc) != 0) {
      out.state_->form = form;
    } else {
      a.FPDFDOC_ExitFormFillEnvironment(form);
    }
  }
  return out;
}

PdfDocument::State::~State() {
  if (!doc) return;
  const Api& a = api();
  // The form environment works on the open document, so it must end before the document closes.
  if (form) a.FPDFDOC_ExitFormFillEnvironment(form);
  a.FPDF_CloseDocument(doc);
}

int PdfDocument::page_count() const { return get() ? api().FPDF_GetPageCount(get()) : 0; }

Page PdfDocument::load_page(int index) const {
  if (!get() || index < 0) return Page();
  return Page(api().FPDF_LoadPage(get(), index));
}

void PdfDocument::keep_import_source(ImportSource source) {
  // A source without a document, or given to an empty PdfDocument, is dropped here.
  if (state_ && source.doc) state_->sources.push_back(std::move(source));
}

void BitmapDestroyer::operator()(FPDF_BITMAP p) const { api().FPDFBitmap_Destroy(p); }
void TextPageCloser::operator()(FPDF_TEXTPAGE p) const { api().FPDFText_ClosePage(p); }
void PageObjectDestroyer::operator()(FPDF_PAGEOBJECT p) const { api().FPDFPageObj_Destroy(p); }
void FontCloser::operator()(FPDF_FONT p) const { api().FPDFFont_Close(p); }
void DocumentCloser::operator()(FPDF_DOCUMENT p) const { api().FPDF_CloseDocument(p); }

}  // namespace qv::pdfium
