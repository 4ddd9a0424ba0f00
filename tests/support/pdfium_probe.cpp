/*
 * Opens a document from memory with PDFium and gathers what it reports into one plain value: text,
 * size and rotation page by page, and a picture of the first page. Most calls come from the
 * binding's table; three more are looked up by name in the same library handle and kept for the
 * life of the process. The document is opened and read under the binding's API lock, with the
 * library and the extra calls resolved before the lock is taken.
 */
#include "support/pdfium_probe.h"

#include <dlfcn.h>

#include <cmath>
#include <mutex>
#include <stdexcept>

#include "pdf/pdfium/handles.h"
#include "pdf/pdfium/library.h"

namespace qv::test {

namespace {

struct Extra {
  int (*count_chars)(FPDF_TEXTPAGE) = nullptr;
  unsigned int (*get_unicode)(FPDF_TEXTPAGE, int) = nullptr;
  void (*render)(FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int) = nullptr;
};

const pdfium::Library& library() {
  const auto& loaded = pdfium::load_pdfium(std::nullopt);
  if (!loaded) throw std::runtime_error("PDFium: " + loaded.error());
  return **loaded;
}

// The static is filled once, on first use, even with several threads. If the lookup throws, the
// table stays unset and the next call tries again.
const Extra& extra() {
  static const Extra table = [] {
    Extra e;
    void* handle = library().handle;
    e.count_chars = reinterpret_cast<decltype(e.count_chars)>(dlsym(handle, "FPDFText_CountChars"));
    e.get_unicode = reinterpret_cast<decltype(e.get_unicode)>(dlsym(handle, "FPDFText_GetUnicode"));
    e.render = reinterpret_cast<decltype(e.render)>(dlsym(handle, "FPDF_RenderPageBitmap"));
    if (!e.count_chars || !e.get_unicode || !e.render) throw std::runtime_error("PDFium lacks text or rendering");
    return e;
  }();
  return table;
}

constexpr int kBgra = 4;
constexpr int kDrawAnnotations = 0x01;

}  // namespace

std::optional<PdfiumView> pdfium_view(const std::vector<uint8_t>& bytes, const std::optional<std::string>& password) {
  const pdfium::Api& api = library().api;
  const Extra& calls = extra();
  std::lock_guard<std::recursive_mutex> lock(pdfium::api_lock());
  // PDFium reads from the buffer it is given for as long as the document is open, so the caller's
  // bytes are copied. Moving the vector into the document hands over its storage without
  // relocating it, which keeps the pointer passed here good.
  std::vector<uint8_t> copy = bytes;
  FPDF_DOCUMENT raw = api.FPDF_LoadMemDocument64(copy.data(), copy.size(), password ? password->c_str() : nullptr);
  if (!raw) return std::nullopt;
  pdfium::PdfDocument doc = pdfium::PdfDocument::adopt(raw, std::move(copy));
  PdfiumView view;
  view.pages = doc.page_count();
  for (int i = 0; i < view.pages; ++i) {
    pdfium::Page page = doc.load_page(i);
    std::u16string text;
    if (page) {
      pdfium::TextPage text_page(api.FPDFText_LoadPage(page.get()));
      if (text_page) {
        const int n = calls.count_chars(text_page.get());
        for (int c = 0; c < n; ++c) text.push_back(static_cast<char16_t>(calls.get_unicode(text_page.get(), c)));
      }
    }
    // A page that did not load still adds an entry to each vector (empty text, and -1 as its
    // rotation), so index i means the same page in all of them.
    view.text.push_back(std::move(text));
    FS_SIZEF page_size{};
    api.FPDF_GetPageSizeByIndexF(doc.get(), i, &page_size);
    view.sizes.emplace_back(page_size.width, page_size.height);
    view.rotations.push_back(page ? api.FPDFPage_GetRotation(page.get()) : -1);
    if (i == 0 && page) {
      FS_SIZEF size{};
      api.FPDF_GetPageSizeByIndexF(doc.get(), 0, &size);
      const int rotation = api.FPDFPage_GetRotation(page.get());
      const bool turned = rotation == 1 || rotation == 3;
      view.page_one_width = std::max(1, static_cast<int>(std::lround((turned ? size.height : size.width) / 2)));
      view.page_one_height = std::max(1, static_cast<int>(std::lround((turned ? size.width : size.height) / 2)));
      // The bitmap draws straight into this vector, at four bytes a pixel with no padding between
      // rows, so it must have its full size first and must not be resized while the bitmap lives.
      view.page_one_pixels.assign(static_cast<size_t>(view.page_one_width) * view.page_one_height * 4, 0);
      pdfium::Bitmap bitmap(api.FPDFBitmap_CreateEx(view.page_one_width, view.page_one_height, kBgra,
                                                    view.page_one_pixels.data(), view.page_one_width * 4));
      if (bitmap) {
        // Rendering paints over what is already there; without the white fill, the bare parts of
        // the page would stay transparent black.
        api.FPDFBitmap_FillRect(bitmap.get(), 0, 0, view.page_one_width, view.page_one_height, 0xFFFFFFFF);
        calls.render(bitmap.get(), page.get(), 0, 0, view.page_one_width, view.page_one_height, 0, kDrawAnnotations);
      }
    }
  }
  return view;
}

}  // namespace qv::test
