// Pages read through PDFium for the text exports: styled characters and
// the page's images, without changing the document.

#include "pdf/convert/layout/page_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "convert_fixtures.h"
#include "pdf/convert/layout/markup_rules.h"
#include "pdf/convert/layout/page_layout.h"
#include "pdf/convert/markup/markdown_html.h"
#include "pdf/engine/commit.h"
#include "pdf/engine/context.h"
#include "support/engine_support.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::convert {
namespace {

std::string content_text(const PageContent& c) {
  std::string out;
  for (const auto& ch : c.chars) out.push_back(ch.code < 128 ? char(ch.code) : '?');
  return out;
}

// The font names pdffonts lists for a file, in its order.
std::vector<std::string> pdffonts_names(const std::vector<uint8_t>& pdf) {
  test::TempDir dir;
  auto path = dir.path() / "fonts.pdf";
  test::write_file(path, pdf);
  auto listed = test::run_process({"pdffonts", path.string()});
  EXPECT_EQ(listed.status, 0);
  std::vector<std::string> names;
  std::istringstream lines(listed.out);
  std::string line;
  for (int n = 0; std::getline(lines, line); ++n) {
    if (n < 2 || line.empty()) continue;  // the heading and its rule
    names.push_back(line.substr(0, line.find(' ')));
  }
  return names;
}

TEST(PageContent, StyledCharactersAndFonts) {
  test::TestEngine engine;
  auto pdf = test::styled_page_pdf("BT /F1 12 Tf 72 700 Td (Hi) Tj ET\nBT /F2 24 Tf 72 600 Td (Bo) Tj ET\n"
                                   "BT /F3 1 Tf 20 0 0 20 72 500 Tm (It) Tj ET\nBT /F1 12 Tf 72 400 Td (Hi) Tj ET");
  uint32_t doc = engine.open(pdf);
  auto content = make_page_content(engine.ctx, doc, 0);
  ASSERT_TRUE(content) << content.error().message;
  EXPECT_EQ(content->width, 612);
  EXPECT_EQ(content->height, 792);
  // The fonts the page draws with, by the names another reader gives them;
  // PDFium's generated line breaks come with a font of no name.
  std::vector<std::string> named;
  for (const auto& font : content->fonts) {
    if (!font.empty()) named.push_back(font);
  }
  auto listed = pdffonts_names(pdf);
  std::sort(named.begin(), named.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(named, listed);
  EXPECT_EQ(content->fonts.size(), named.size() + 1);

  // PDFium puts generated line breaks between the text objects.
  std::vector<const StyledChar*> letters;
  for (const auto& c : content->chars) {
    if (c.code > 32) letters.push_back(&c);
  }
  ASSERT_EQ(letters.size(), 8u) << content_text(*content);
  EXPECT_EQ(letters[0]->code, U'H');
  EXPECT_EQ(letters[0]->font, 0);
  EXPECT_EQ(letters[0]->bold, 0);
  EXPECT_NEAR(letters[0]->size, 12, 0.01);
  // View coordinates: y from the top of the page.
  EXPECT_NEAR(letters[0]->box.x, 72, 1.5);
  EXPECT_GT(letters[0]->box.y, 792 - 700 - 14);
  EXPECT_LT(letters[0]->box.y + letters[0]->box.h, 792 - 700 + 4);

  EXPECT_EQ(content->fonts[letters[2]->font], "Helvetica-Bold");
  EXPECT_EQ(letters[2]->bold, 1);
  EXPECT_NEAR(letters[2]->size, 24, 0.01);

  EXPECT_EQ(content->fonts[letters[4]->font], "Times-Italic");
  EXPECT_EQ(letters[4]->italic, 1);
  EXPECT_EQ(letters[4]->bold, 0);
  EXPECT_NEAR(letters[4]->size, 20, 0.01);  // font size 1 times the matrix's d

  EXPECT_EQ(letters[6]->font, 0);  // an earlier font keeps its index

  auto layout = layout_page(std::move(*content));
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->blocks.size(), 4u);
  const auto& bold = std::get<TextBlock>(layout->blocks[1]);
  EXPECT_EQ(bold.runs[0].font, "Helvetica");
  EXPECT_EQ(bold.runs[0].bold, 1);
}

TEST(PageContent, RotatedPagesAreReadUnturned) {
  test::TestEngine engine;
  uint32_t doc = engine.open(test::styled_page_pdf("BT /F1 12 Tf 72 700 Td (Hi) Tj ET", {}, 612, 792, 90));
  auto content = make_page_content(engine.ctx, doc, 0);
  ASSERT_TRUE(content);
  ASSERT_FALSE(content->chars.empty());
  // Boxes on the page as it is upright, from its top-left corner: the text
  // reads left to right whatever /Rotate turns the view by.
  EXPECT_EQ(content->width, 612);
  EXPECT_EQ(content->height, 792);
  const Area& box = content->chars[0].box;
  EXPECT_NEAR(box.x, 72, 1.5);
  EXPECT_GT(box.y, 792 - 700 - 14);
  EXPECT_LT(box.y + box.h, 792 - 700 + 6);
  EXPECT_GT(box.h, box.w);
  // The document keeps its rotation.
  auto found = find_document(engine.ctx, doc);
  ASSERT_TRUE(found);
  const std::string saved = test::to_text(*save_pdfium_bytes(**found));
  EXPECT_NE(saved.find("/Rotate 90"), std::string::npos);
}

TEST(PageContent, Errors) {
  test::TestEngine engine;
  uint32_t doc = engine.open(test::styled_page_pdf(""));
  EXPECT_EQ(make_page_content(engine.ctx, doc, 1).error().code, "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(make_page_content(engine.ctx, doc + 7, 0).error().code, "DOCUMENT_NOT_FOUND");
  auto empty = make_page_content(engine.ctx, doc, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->chars.empty());
  EXPECT_TRUE(empty->images.empty());
}

std::vector<uint8_t> page_content_rgb(uint32_t w, uint32_t h, std::initializer_list<uint8_t> pixel_pattern) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> pattern(pixel_pattern);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    for (size_t k = 0; k < 3; ++k) out.push_back(pattern[(i * 3 + k) % pattern.size()]);
  }
  return out;
}

TEST(PageContent, ImagesCappedSizedAndUnmirrored) {
  // Im0: 2 × 1, red then blue; Im1: 5000 × 1000 grey; Im2: 10 × 10 green.
  std::vector<std::string> images = {
      test::image_xobject_body(2, 1, 3, {255, 0, 0, 0, 0, 255}),
      test::image_xobject_body(5000, 1000, 1, std::vector<uint8_t>(5000 * 1000, 128)),
      test::image_xobject_body(10, 10, 3, page_content_rgb(10, 10, {0, 255, 0})),
  };
  std::string content = "q -100 0 0 50 300 600 cm /Im0 Do Q\n";  // mirrored left to right
  content += "q 500 0 0 100 50 400 cm /Im1 Do Q\n";
  content += "q 5 0 0 5 50 50 cm /Im2 Do Q\n";  // below 8 points: not taken
  for (int i = 0; i < 250; ++i) {
    content +=
        "q 20 0 0 20 " + std::to_string(20 * (i % 25)) + " " + std::to_string(100 + 20 * (i / 25)) + " cm /Im2 Do Q\n";
  }
  test::TestEngine engine;
  uint32_t doc = engine.open(test::styled_page_pdf(content, images));
  auto before = save_pdfium_bytes(*find_document(engine.ctx, doc).value());
  ASSERT_TRUE(before);
  uint64_t revision = find_document(engine.ctx, doc).value()->revision;

  auto page = make_page_content(engine.ctx, doc, 0);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->images.size(), kMaxPageImages);

  const PageImage& mirrored = page->images[0];
  EXPECT_EQ(mirrored.width, 2u);
  EXPECT_EQ(mirrored.height, 1u);
  ASSERT_EQ(mirrored.pixels.size(), 8u);
  EXPECT_EQ(mirrored.pixels[0], 255);  // red first: the stored order
  EXPECT_EQ(mirrored.pixels[2], 0);
  EXPECT_EQ(mirrored.pixels[6], 255);
  EXPECT_NEAR(mirrored.box.x, 200, 0.01);
  EXPECT_NEAR(mirrored.box.y, 792 - 650, 0.01);
  EXPECT_NEAR(mirrored.box.w, 100, 0.01);

  const PageImage& large = page->images[1];
  EXPECT_EQ(large.width, 2400u);
  EXPECT_EQ(large.height, 480u);
  EXPECT_EQ(large.pixels.size(), 2400u * 480 * 4);
  EXPECT_EQ(large.pixels[0], 128);
  EXPECT_EQ(large.pixels[3], 255);

  const PageImage& small = page->images[2];
  EXPECT_EQ(small.width, 10u);
  EXPECT_EQ(small.pixels[1], 255);
  EXPECT_NEAR(small.box.w, 20, 0.01);

  // The document is exactly as it was.
  auto after = save_pdfium_bytes(*find_document(engine.ctx, doc).value());
  ASSERT_TRUE(after);
  EXPECT_EQ(*before, *after);
  EXPECT_EQ(find_document(engine.ctx, doc).value()->revision, revision);
}

TEST(PageContent, RealFixtureLaysOutIntoParagraphs) {
  test::TestEngine engine;
  uint32_t doc = engine.open_file(test::real_fixture("pdflatex-4-pages.pdf"));
  auto content = make_page_content(engine.ctx, doc, 0);
  ASSERT_TRUE(content);
  auto layout = layout_page(std::move(*content));
  ASSERT_TRUE(layout);
  std::string all;
  size_t texts = 0;
  for (const auto& b : layout->blocks) {
    if (auto* t = std::get_if<TextBlock>(&b)) {
      ++texts;
      all += to_utf8(line_text(t->runs)) + "\n";
    }
  }
  // Ligatures (the "ff" of "difference") do not break words or paragraphs.
  EXPECT_NE(all.find("Is there a difference between this text"), std::string::npos) << all.substr(0, 400);
  EXPECT_LT(texts, 6u);
}

// A real file with Arabic and Latin text: each of its lines, as pdftotext
// reads them, is one paragraph (not letters and pieces), and the Arabic one
// carries its direction into the HTML.
TEST(PageContent, RealRightToLeftLinesStayWhole) {
  const auto path = test::real_fixture("habibi.pdf");
  auto reference = test::run_process({"pdftotext", path.string(), "-"});
  ASSERT_EQ(reference.status, 0);
  std::vector<std::string> lines;
  std::istringstream in(reference.out);
  for (std::string line; std::getline(in, line);) {
    // pdftotext marks the direction with embedding controls (U+202A..U+202C).
    for (const char* mark : {"\u202a", "\u202b", "\u202c"})
      for (size_t at; (at = line.find(mark)) != std::string::npos;) line.erase(at, 3);
    if (line.find_first_not_of(" \f") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u);

  test::TestEngine engine;
  uint32_t doc = engine.open_file(path);
  auto content = make_page_content(engine.ctx, doc, 0);
  ASSERT_TRUE(content);
  auto layout = layout_page(std::move(*content));
  ASSERT_TRUE(layout);
  std::vector<const TextBlock*> texts;
  for (const auto& b : layout->blocks)
    if (auto* t = std::get_if<TextBlock>(&b)) texts.push_back(t);
  ASSERT_EQ(texts.size(), lines.size());
  EXPECT_EQ(texts[0]->rtl, 1);
  EXPECT_EQ(texts[1]->rtl, 0);
  // The second line's words, Latin and Arabic, in the order pdftotext reads them.
  const std::string second = to_utf8(line_text(texts[1]->runs));
  const std::string arabic = "\u064a\u0628\u064a\u0628\u064e\u062d";
  EXPECT_NE(lines[1].find("habibi" + arabic), std::string::npos) << lines[1];
  EXPECT_EQ(second, "habibi " + arabic);
  const std::string html = write_html({*layout}, body_text_size({*layout}), "t");
  EXPECT_NE(html.find("<p dir=\"rtl\">" + to_utf8(line_text(texts[0]->runs))), std::string::npos) << html;
  EXPECT_NE(html.find("<p>habibi " + arabic + "</p>"), std::string::npos) << html;
}

}  // namespace
}  // namespace qv::convert
