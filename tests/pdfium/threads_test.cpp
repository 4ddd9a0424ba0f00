// PDFium runs in a link namespace of its own, with its own C library whose
// per-thread state is set up only on the thread that loaded it. Any other
// thread must be able to call in as well (a second engine thread, a test's
// own thread): a regression crashes inside PDFium's font code.

#include <gtest/gtest.h>

#include <thread>

#include "pdf/pdfium/handles.h"
#include "pdf/pdfium/library.h"
#include "support/mini_pdf.h"

namespace qv::pdfium {
namespace {

int count_text_chars(const Api& a, const std::vector<uint8_t>& bytes) {
  FPDF_DOCUMENT d = a.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  if (!d) return -1;
  PdfDocument doc = PdfDocument::adopt(d, bytes);
  Page page = doc.load_page(0);
  TextPage text(a.FPDFText_LoadPage(page.get()));
  return text ? a.FPDFText_CountChars(text.get()) : -1;
}

TEST(BindingThreads, EveryThreadCanCallIn) {
  const auto& loaded = load_pdfium(std::nullopt);
  ASSERT_TRUE(loaded);
  const Api& a = (*loaded)->api;
  test::MiniPdf pdf;
  test::PageSpec p;
  p.content = test::text_line(72, 700, 12, "Fonts on another thread");
  pdf.add_page(p);
  auto bytes = pdf.build();
  EXPECT_EQ(count_text_chars(a, bytes), 23);
  for (int i = 0; i < 2; ++i) {
    int chars = 0;
    std::thread t([&] { chars = count_text_chars(a, bytes); });
    t.join();
    EXPECT_EQ(chars, 23);
  }
}

}  // namespace
}  // namespace qv::pdfium
