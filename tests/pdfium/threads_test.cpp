// PDFium runs in a link namespace of its own, with its own C library whose
// per-thread state is set up only on the thread that loaded it. Any other
// thread must be able to call in as well (a second engine thread, a test's
// own thread): a regression crashes inside PDFium's font code.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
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

// A run of calls made under one hold of the binding's lock answers as the
// same calls made one by one, on a thread that has not called in before
// too; a call given a hold that holds nothing takes the lock itself.
TEST(BindingThreads, CallsUnderOneHoldAnswerAsSingleCalls) {
  const auto& loaded = load_pdfium(std::nullopt);
  ASSERT_TRUE(loaded);
  const Api& a = (*loaded)->api;
  test::MiniPdf pdf;
  test::PageSpec p;
  p.content = test::text_line(72, 700, 12, "Held calls");
  pdf.add_page(p);
  const auto bytes = pdf.build();
  auto walk = [&](bool under_hold) {
    std::u32string out;
    FPDF_DOCUMENT d = a.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
    if (!d) return out;
    PdfDocument doc = PdfDocument::adopt(d, bytes);
    Page page = doc.load_page(0);
    TextPage text(a.FPDFText_LoadPage(page.get()));
    if (!text) return out;
    const auto hold = under_hold ? hold_api_calls() : std::unique_lock<std::recursive_mutex>();
    const int n = a.FPDFText_CountChars.held(hold, text.get());
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char32_t>(a.FPDFText_GetUnicode.held(hold, text.get(), i)));
    return out;
  };
  EXPECT_EQ(walk(true), U"Held calls");
  EXPECT_EQ(walk(false), U"Held calls");
  std::u32string on_thread;
  std::thread t([&] { on_thread = walk(true); });
  t.join();
  EXPECT_EQ(on_thread, U"Held calls");
  // Nothing is left held once the holds are gone.
  bool free_after = false;
  std::thread probe([&] {
    free_after = api_lock().try_lock();
    if (free_after) api_lock().unlock();
  });
  probe.join();
  EXPECT_TRUE(free_after);
}

}  // namespace
}  // namespace qv::pdfium
