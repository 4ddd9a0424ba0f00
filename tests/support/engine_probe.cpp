/*
 * Turns documents into values that tests can compare: page count, page sizes and BGRA pixels. Both
 * entry points go through on_engine, so the PDFium calls run on the engine thread, and both end in
 * look(), which renders page after page. Failures are reported to the test and leave an empty or
 * partial result.
 */
#include "support/engine_probe.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <mutex>

#include "pdf/pdfium/library.h"

namespace qv::test {

namespace {

using RenderFn = void (*)(FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int);

// The renderer is looked up here rather than bound by the program, which
// renders through its own subsystem.
RenderFn render_fn() {
  // Looked up once for the process; a null result is kept too, so a failed lookup is not tried
  // again.
  static RenderFn fn = [] {
    const auto& lib = pdfium::load_pdfium(std::nullopt);
    if (!lib) return RenderFn(nullptr);
    return reinterpret_cast<RenderFn>(dlsym((*lib)->handle, "FPDF_RenderPageBitmap"));
  }();
  return fn;
}

}  // namespace

RenderedPage render_page(FPDF_DOCUMENT doc, int index, float scale) {
  const pdfium::Api& a = pdfium::api();
  RenderedPage out;
  FS_SIZEF size{};
  if (!a.FPDF_GetPageSizeByIndexF(doc, index, &size)) {
    ADD_FAILURE() << "no size for page " << index;
    return out;
  }
  // At least one pixel each way, however small the scale. A 612 by 792 page at 0.25 gives 153 by
  // 198, and a buffer of 121176 bytes.
  out.width = std::max(1, static_cast<int>(size.width * scale));
  out.height = std::max(1, static_cast<int>(size.height * scale));
  out.bgra.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
  // The bitmap draws straight into out.bgra, so the vector must not be resized while the bitmap
  // lives.
  pdfium::Bitmap bitmap(a.FPDFBitmap_CreateEx(out.width, out.height, pdfium::kBitmapBGRA, out.bgra.data(), out.width * 4));
  a.FPDFBitmap_FillRect(bitmap.get(), 0, 0, out.width, out.height, 0xFFFFFFFF);
  pdfium::Page page(a.FPDF_LoadPage(doc, index));
  RenderFn render = render_fn();
  if (!page || !render) {
    ADD_FAILURE() << "cannot render page " << index;
    return out;
  }
  {
    // The pointer came from dlsym and not from the Api table, so the lock is taken here by hand.
    std::lock_guard lock(pdfium::api_lock());
    render(bitmap.get(), page.get(), 0, 0, out.width, out.height, 0, pdfium::kRenderAnnot);
  }
  return out;
}

namespace {
DocLook look(const pdfium::PdfDocument& pdf, std::vector<PageSize> sizes, float scale) {
  DocLook look;
  look.page_count = static_cast<uint32_t>(pdf.page_count());
  look.sizes = std::move(sizes);
  for (int i = 0; i < pdf.page_count(); ++i) look.pages.push_back(render_page(pdf.get(), i, scale));
  return look;
}
}  // namespace

DocLook look_at(Harness& h, uint32_t doc, float scale) {
  return on_engine(h, [doc, scale](EngineContext& ctx) {
    auto found = find_document(ctx, doc);
    if (!found) {
      ADD_FAILURE() << "document " << doc << " is not open";
      return DocLook{};
    }
    return look((*found)->pdf, (*found)->page_sizes, scale);
  });
}

DocLook look_at_bytes(Harness& h, const std::vector<uint8_t>& bytes, float scale) {
  return on_engine(h, [bytes, scale](EngineContext& ctx) {
    auto pdf = open_pdfium_document(ctx, bytes, std::nullopt);
    if (!pdf) {
      ADD_FAILURE() << "cannot open: " << pdf.error().code;
      return DocLook{};
    }
    return look(*pdf, read_page_sizes(*pdf), scale);
  });
}

}  // namespace qv::test
