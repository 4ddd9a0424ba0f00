#include <gtest/gtest.h>

#include "pdf/engine/commit.h"
#include "pdf/text/page_text.h"
#include "support/engine_support.h"
#include "support/mini_pdf.h"
#include "support/test_support.h"

namespace qv {
namespace {

std::u32string chars_of(const PageText& t) { return std::u32string(t.chars.begin(), t.chars.end()); }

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

}  // namespace
}  // namespace qv
