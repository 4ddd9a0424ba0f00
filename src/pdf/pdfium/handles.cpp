#include "pdf/pdfium/handles.h"

namespace qv::pdfium {

namespace {

int read_source_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
  const auto* source = static_cast<const FileBytes*>(param);
  return source->read(position, std::span<uint8_t>(buffer, size)) ? 1 : 0;
}

void init_form(FPDF_DOCUMENT doc, FPDF_FORMHANDLE& form_out, FormFillInfo& info) {
  const Api& a = api();
  FPDF_FORMHANDLE form = a.FPDFDOC_InitFormFillEnvironment(doc, &info);
  if (form) {
    if (a.FPDF_GetFormType(doc) != 0) {
      form_out = form;
    } else {
      a.FPDFDOC_ExitFormFillEnvironment(form);
    }
  }
}

}  // namespace

std::expected<PdfDocument, Error> PdfDocument::open(FileBytes source, const char* password, FormLayer layer) {
  PdfDocument out;
  out.state_ = std::make_unique<State>();
  State& st = *out.state_;
  st.source = std::move(source);
  // PDFium keeps the access block and reads through it while the document lives.
  st.access.m_FileLen = static_cast<unsigned long>(st.source.size());
  st.access.m_GetBlock = &read_source_block;
  st.access.m_Param = &st.source;
  st.doc = api().FPDF_LoadCustomDocument(&st.access, password);
  if (!st.doc) return std::unexpected(last_error());
  if (layer == FormLayer::when_present) init_form(st.doc, st.form, st.form_info);
  return out;
}

void PdfDocument::start_form_layer() {
  if (state_ && state_->doc && !state_->form) init_form(state_->doc, state_->form, state_->form_info);
}

const FileBytes& PdfDocument::source() const {
  static const FileBytes none;
  return state_ ? state_->source : none;
}

PdfDocument PdfDocument::adopt(FPDF_DOCUMENT doc, std::vector<uint8_t> bytes, FormLayer layer) {
  PdfDocument out;
  out.state_ = std::make_unique<State>();
  // Moving the vector into its shared piece keeps its buffer where PDFium reads it.
  out.state_->source = FileBytes(std::move(bytes));
  out.state_->doc = doc;
  if (layer == FormLayer::when_present) init_form(doc, out.state_->form, out.state_->form_info);
  return out;
}

PdfDocument::State::~State() {
  if (!doc) return;
  const Api& a = api();
  if (form) a.FPDFDOC_ExitFormFillEnvironment(form);
  a.FPDF_CloseDocument(doc);
}

int PdfDocument::page_count() const { return get() ? api().FPDF_GetPageCount(get()) : 0; }

Page PdfDocument::load_page(int index) const {
  if (!get() || index < 0) return Page();
  return Page(api().FPDF_LoadPage(get(), index));
}

void PdfDocument::keep_import_source(ImportSource source) {
  if (state_ && source.doc) state_->sources.push_back(std::move(source));
}

void BitmapDestroyer::operator()(FPDF_BITMAP p) const { api().FPDFBitmap_Destroy(p); }
void TextPageCloser::operator()(FPDF_TEXTPAGE p) const { api().FPDFText_ClosePage(p); }
void PageObjectDestroyer::operator()(FPDF_PAGEOBJECT p) const { api().FPDFPageObj_Destroy(p); }
void FontCloser::operator()(FPDF_FONT p) const { api().FPDFFont_Close(p); }
void DocumentCloser::operator()(FPDF_DOCUMENT p) const { api().FPDF_CloseDocument(p); }

}  // namespace qv::pdfium
