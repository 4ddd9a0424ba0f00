#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "pdf/engine/commit.h"
#include "pdf/engine/document.h"
#include "pdf/pages/delete.h"
#include "pdf/pages/reorder.h"
#include "pdf/pdfium/library.h"
#include "pdf/text/page_text.h"
#include "support/engine_support.h"
#include "support/mini_pdf.h"
#include "support/test_files.h"
#include "support/test_support.h"

namespace qv {
namespace {

std::u32string chars_of(const PageText& t) { return std::u32string(t.chars.begin(), t.chars.end()); }

// Words separated by single spaces, whatever white space stood between them.
std::string words_of(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// A page's text as words (the text is ASCII here).
std::string page_words(EngineContext& ctx, uint32_t doc, uint32_t page) {
  auto text = page_text(ctx, doc, page);
  if (!text) return "error " + text.error().code;
  std::string ascii;
  for (uint32_t c : (*text)->chars) ascii.push_back(c < 0x80 ? char(c) : '?');
  return words_of(ascii);
}

// Pages whose one line names them: "page 0 apple", "page 1 apple", ...
std::vector<std::vector<std::string>> named_pages(size_t count) {
  std::vector<std::vector<std::string>> pages;
  for (size_t i = 0; i < count; ++i) pages.push_back({"page " + std::to_string(i) + " apple"});
  return pages;
}

TEST(PageText, CharactersAndBoxesInViewCoordinates) {
  test::TestEngine e;
  test::MiniPdf pdf;
  test::PageSpec p;
  p.content = test::text_line(72, 700, 12, "Hello world") + test::text_line(72, 686, 12, "Next") +
              test::text_line(300, 686, 12, "far");
  pdf.add_page(p);
  uint32_t id = e.open(pdf.build());
  auto text = page_text(e.ctx, id, 0);
  ASSERT_TRUE(text);
  const PageText& t = **text;
  ASSERT_EQ(t.chars.size(), t.boxes.size());
  // Line breaks PDFium inserts between lines are CR LF; the gap before "far"
  // becomes a space PDFium generated.
  EXPECT_EQ(chars_of(t), U"Hello world\r\nNext far");
  // 'H' starts at x 72; the line's baseline is 92 points below the top.
  EXPECT_FLOAT_EQ(t.boxes[0].x, 72.0f);
  EXPECT_GT(t.boxes[0].h, 8.0f);
  EXPECT_NEAR(t.boxes[0].y + t.boxes[0].h, 792.0f - 700.0f + 3.0f, 2.0f);
  for (size_t i : {11u, 12u, 17u}) EXPECT_EQ(t.boxes[i], Area{}) << i;  // CR, LF, generated space
  EXPECT_GT(t.boxes[5].w, 0.0f);                                      // the real space glyph has a box
}

TEST(PageText, RotatedPageExchangesWidthAndHeight) {
  test::TestEngine e;
  test::MiniPdf pdf;
  test::PageSpec p;
  p.content = test::text_line(72, 700, 12, "W");
  pdf.add_page(p);
  p.rotate = 90;
  pdf.add_page(p);
  uint32_t id = e.open(pdf.build());
  auto upright = page_text(e.ctx, id, 0);
  auto turned = page_text(e.ctx, id, 1);
  ASSERT_TRUE(upright && turned);
  Area a = (*upright)->boxes[0];
  Area b = (*turned)->boxes[0];
  EXPECT_FLOAT_EQ(a.w, b.h);
  EXPECT_FLOAT_EQ(a.h, b.w);
  // The displayed page is 792 wide: the glyph near the user-space top sits near its right edge.
  EXPECT_GT(b.x, 600.0f);
  EXPECT_NEAR(b.y, 72.0f, 0.01f);
}

TEST(PageText, EmptyPageAndErrors) {
  test::TestEngine e;
  test::MiniPdf pdf;
  pdf.add_page({});
  uint32_t id = e.open(pdf.build());
  auto empty = page_text(e.ctx, id, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)->chars.empty());
  EXPECT_TRUE((*empty)->boxes.empty());
  EXPECT_EQ(page_text(e.ctx, id, 1).error().code, "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(page_text(e.ctx, id + 7, 99).error().code, "DOCUMENT_NOT_FOUND");
}

TEST(PageText, CacheHoldsAtMost96PagesAndEmptiesOnChange) {
  test::TestEngine e;
  std::vector<std::vector<std::string>> pages(98, std::vector<std::string>{"x"});
  uint32_t id = e.open(test::text_pdf(pages));
  Document& doc = e.ctx.documents.at(id);
  auto first = page_text(e.ctx, id, 0);
  ASSERT_TRUE(first);
  auto again = page_text(e.ctx, id, 0);
  EXPECT_EQ(first->get(), again->get());  // served from the cache, shared
  for (uint32_t p = 1; p < 96; ++p) ASSERT_TRUE(page_text(e.ctx, id, p));
  EXPECT_EQ(doc.text_cache.size(), 96u);
  ASSERT_TRUE(page_text(e.ctx, id, 96));
  EXPECT_EQ(doc.text_cache.size(), 1u);
  EXPECT_TRUE(doc.text_cache.contains(96));
  // The holder keeps its page text after the cache let it go; reading the
  // page again builds a new one.
  auto rebuilt = page_text(e.ctx, id, 0);
  EXPECT_NE(first->get(), rebuilt->get());
  EXPECT_EQ((*first)->chars, (*rebuilt)->chars);
  ASSERT_TRUE(mark_document_changed(e.ctx, id));
  EXPECT_TRUE(doc.text_cache.empty());
}

TEST(LoadPageText, ReadsALoadedPageWithoutTheCache) {
  test::TestEngine e;
  uint32_t id = e.open_file(test::real_fixture("minimal-document.pdf"));
  Document& doc = e.ctx.documents.at(id);
  auto page = doc.pdf.load_page(0);
  ASSERT_TRUE(page);
  auto text = load_page_text(page.get());
  ASSERT_TRUE(text);
  EXPECT_GT(text->chars.size(), 10u);
  EXPECT_TRUE(doc.text_cache.empty());
}

// Pages are read for their text from a second PDFium document over the same
// bytes, closed and opened again every so many pages: every page of a
// document longer than several of those reads as pdftotext reads it, an
// encrypted one too.
TEST(PageText, EveryPageOfALongDocumentReadsAsPdftotextReadsIt) {
  const std::vector<uint8_t> plain = test::text_pdf(named_pages(150));
  test::TempDir dir;
  test::write_file(dir / "plain.pdf", plain);
  ASSERT_EQ(test::run_process({"qpdf", "--encrypt", "secret", "owner", "256", "--", (dir / "plain.pdf").string(),
                               (dir / "locked.pdf").string()})
                .status,
            0);
  struct Case {
    const char* label;
    const char* file;
    std::string password;
  };
  for (const Case& c : {Case{"plain", "plain.pdf", ""}, Case{"encrypted", "locked.pdf", "secret"}}) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> argv = {"pdftotext"};
    if (!c.password.empty()) argv.insert(argv.end(), {"-upw", c.password});
    argv.insert(argv.end(), {(dir / c.file).string(), "-"});
    const auto peer = test::run_process(argv);
    ASSERT_EQ(peer.status, 0);
    std::vector<std::string> peer_pages;
    std::istringstream pages(peer.out);
    for (std::string page; std::getline(pages, page, '\f');) peer_pages.push_back(words_of(page));
    ASSERT_GE(peer_pages.size(), 150u);
    test::TestEngine e;
    const uint32_t id = e.open_file(dir / c.file, c.password);
    ASSERT_NE(id, 0u);
    for (uint32_t p = 0; p < 150; ++p) ASSERT_EQ(page_words(e.ctx, id, p), peer_pages[p]) << "page " << p;
  }
}

// The text read follows every change of the document: an edit that writes
// new bytes, its undo, a page order changed, and an edit in progress that
// changed PDFium's document in place, ahead of any bytes.
TEST(PageText, TextFollowsEveryChangeOfTheDocument) {
  test::TestEngine e;
  const uint32_t id = e.open(test::text_pdf(named_pages(5)));
  ASSERT_NE(id, 0u);
  Document& doc = e.ctx.documents.at(id);
  struct Step {
    const char* label;
    std::function<void()> change;
    std::vector<int> pages;  // which original page stands at each place
  };
  const std::vector<Step> steps = {
      {"as opened", [] {}, {0, 1, 2, 3, 4}},
      {"first page deleted", [&] { ASSERT_TRUE(delete_pages_job(e.ctx, id, {0})); }, {1, 2, 3, 4}},
      {"deletion undone", [&] { ASSERT_TRUE(apply_history_step(e.ctx, id, false).value()); }, {0, 1, 2, 3, 4}},
      {"order reversed", [&] { ASSERT_TRUE(reorder_pages_job(e.ctx, id, {4, 3, 2, 1, 0})); }, {4, 3, 2, 1, 0}},
      {"page removed in place",
       [&] {
         pdfium::api().FPDFPage_Delete(doc.pdf.get(), 0);
         doc.edited_in_place = true;
         ASSERT_TRUE(mark_document_changed(e.ctx, id));
       },
       {3, 2, 1, 0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.change();
    ASSERT_EQ(doc.page_count(), step.pages.size());
    // Every page read twice over: through the cache and past it.
    for (int round = 0; round < 2; ++round) {
      for (uint32_t p = 0; p < step.pages.size(); ++p) {
        EXPECT_EQ(page_words(e.ctx, id, p), "page " + std::to_string(step.pages[p]) + " apple") << "page " << p;
      }
      clear_text_cache(doc.text_cache);
    }
  }
}

// PDFium keeps what it parses of every page it loads until its document
// closes: read page after page through the document itself, the text of
// every page of the 930-page notation reference left 280 MB in PDFium's
// heap. Read through a reading document that is closed once it has kept
// too much, what stays is bounded, however many pages are read.
TEST(PageText, ReadingManyPagesKeepsPdfiumMemoryBounded) {
  // Pages of one line of text and a comment of 100 KB: their content, which
  // PDFium keeps, is most of what is read of them.
  const std::string drawing = "%" + std::string(100'000, 'x') + "\n";
  test::MiniPdf pdf;
  for (int i = 0; i < 320; ++i) {
    test::PageSpec spec;
    spec.content = test::text_line(72, 700, 12, "page " + std::to_string(i) + " apple") + drawing;
    pdf.add_page(std::move(spec));
  }
  test::TestEngine e;
  const uint32_t id = e.open(pdf.build());
  ASSERT_NE(id, 0u);
  Document& doc = e.ctx.documents.at(id);
  const size_t before = pdfium::heap_in_use();
  ASSERT_GT(before, 0u);
  auto read = [&](uint32_t from, uint32_t to) {
    for (uint32_t p = from; p < to; ++p) ASSERT_EQ(page_words(e.ctx, id, p), "page " + std::to_string(p) + " apple");
    clear_text_cache(doc.text_cache);
  };
  read(0, 64);
  const size_t after_few = pdfium::heap_in_use();
  read(64, 320);
  const size_t after_all = pdfium::heap_in_use();
  ASSERT_GT(after_few, before);
  // Five times the pages read, not five times the memory kept.
  EXPECT_LE(after_all - before, 3 * (after_few - before)) << before << " " << after_few << " " << after_all;
}

}  // namespace
}  // namespace qv
