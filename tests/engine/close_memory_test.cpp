// Closing a document gives its memory back to the system: what PDFium's
// own heap (a C library of its own, in its link namespace) and ours held
// for it, so that a process that opened and closed a large file is about
// the size it was before.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/harness.h"
#include "support/pdf_fixture.h"

namespace qv {
namespace {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

TEST(CloseMemory, ClosingALargeDocumentReturnsWhatItHeld) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory in quarantine";
#endif
  test::Harness h;
  test::TempDir dir;
  // A small document first: the libraries are loaded and their code read in.
  test::write_file(dir / "small.pdf", test::pdf_with_text_pages(2));
  test::write_file(dir / "large.pdf", test::pdf_with_text_pages(3000));
  auto use = [&h](uint32_t doc, int pages) {
    for (int page = 0; page < pages; page += 5) {
      ASSERT_TRUE(h.call("pdf_page_text", {{"doc", doc}, {"page", page}}).ok());
      ASSERT_TRUE(h.call("pdf_render", {{"doc", doc}, {"page", page}, {"scale", 0.5}}).ok());
    }
  };
  const uint32_t small = h.open(dir / "small.pdf");
  use(small, 2);
  ASSERT_TRUE(h.call("pdf_close", {{"doc", small}}).ok());
  const long before = resident_kib();
  const uint32_t doc = h.open(dir / "large.pdf");
  use(doc, 3000);
  const long held = resident_kib();
  ASSERT_TRUE(h.call("pdf_close", {{"doc", doc}}).ok());
  const long closed = resident_kib();
  // What the document held while open is far more than what may stay.
  EXPECT_GT(held - before, 20 * 1024) << before << " " << held;
  EXPECT_LT(closed - before, (held - before) / 4) << before << " " << held << " " << closed;
}

}  // namespace
}  // namespace qv
