// End to end with the system fonts: each mapped font, subset and embedded as
// a Type0 font, draws the same pixels in PDFium as the whole font does;
// poppler lists it as an embedded subset CID TrueType font and gives the
// text back, in every script the fonts are there for.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "fonts/font_builder.h"
#include "pdf/fonts/font_cache.h"
#include "base/sfnt.h"
#include "base/sfnt.h"
#include "pdf/fonts/shaping.h"
#include "pdf/fonts/text_appearance.h"
#include "pdf/fonts/type0.h"
#include "pdf/images/page_resources.h"
#include "pdf/model/model_io.h"
#include "pdf/model/text.h"
#include "pdf/pdfium/handles.h"
#include "pdf/pdfium/library.h"
#include "support/test_support.h"

namespace qv {
namespace {

using model::Dictionary;
using model::Object;
using model::ObjectId;

// The index of a sample ties everything together: sample i is drawn with fonts_[i], on page i of
// the document. Its text is both the input, read as UTF-8, and the exact string pdftotext must
// give back.
struct RenderSample {
  const char* file;  // under the system fonts root
  const char* text;
};

// A new entry needs text that its font covers in full, that leaves more than 200 dark pixels, and
// that has no trailing space, since trailing spaces are stripped from the extracted text before
// the comparison.
const RenderSample kRenderSamples[] = {
    {"truetype/dejavu/DejaVuSans.ttf", "Quorvane \u00dcn\u00efc\u00f6d\u00e9 \u03a9\u03bc\u03ad\u03b3\u03b1 \u0416\u0443\u043a"},
    {"truetype/liberation/LiberationSans-Regular.ttf", "The quick brown fox 0123"},
    {"truetype/liberation/LiberationSerif-Regular.ttf", "Serif text jumps, over!"},
    {"truetype/dejavu/DejaVuSerif.ttf", "Serif \u03a9mega \u00e6\u00f8\u00e5"},
    {"truetype/dejavu/DejaVuSansMono.ttf", "mono {code} = 42;"},
    {"truetype/nanum/NanumGothic.ttf", "\uc548\ub155\ud558\uc138\uc694 \uc138\uacc4"},
    {"truetype/nanum/NanumMyeongjo.ttf", "\ub300\ud55c\ubbfc\uad6d \uc11c\uc6b8"},
    {"opentype/ipafont-gothic/ipag.ttf", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"},
    {"truetype/wqy/wqy-zenhei.ttc", "\u4e2d\u6587\u5b57\u4f53\u6d4b\u8bd5"},
    {"truetype/droid/DroidSansFallbackFull.ttf", "\u7b80\u4f53\u4e2d\u6587\u7a97\u53e3"},
    {"truetype/noto/NotoSansDevanagari-Regular.ttf", "\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e"},
    {"truetype/noto/NotoSansArabic-Regular.ttf", "\u0633\u0631\u064a \u0644\u0644\u063a\u0627\u064a\u0629"},
    {"truetype/noto/NotoSansHebrew-Regular.ttf", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"},
    {"truetype/noto/NotoSansThai-Regular.ttf", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e0a\u0e32\u0e27\u0e42\u0e25\u0e01"},
};

// In points. render_pages doubles both sizes, so each bitmap is 1040 by 160 pixels; text running
// past the edge would be cut in both renderings and go uncompared.
constexpr float kRenderPageWidth = 520;
constexpr float kRenderPageHeight = 80;

// The face's tables as a standalone font file (a collection's face taken out
// whole), for the reference rendering with the complete font.
std::vector<uint8_t> render_standalone_face(const std::vector<uint8_t>& file, uint32_t face_index) {
  auto face = sfnt::FontFace::parse(file, face_index);
  EXPECT_TRUE(face);
  auto tables = face->tables();
  std::vector<uint8_t> out;
  auto put16 = [&](uint32_t v) { out.push_back(uint8_t(v >> 8)); out.push_back(uint8_t(v)); };
  auto put32 = [&](uint32_t v) { put16(v >> 16); put16(v & 0xFFFF); };
  // sfnt version 1.0, the mark of TrueType outlines. Fields are big-endian, so put32 sends the
  // high half through put16 first.
  put32(0x00010000);
  put16(uint32_t(tables.size()));
  // The three binary search fields of the header stay zero, as do the table checksums below.
  put16(0);
  put16(0);
  put16(0);
  // Table data starts after the 12 byte header and one 16 byte record per table: with 10 tables,
  // at 172.
  uint32_t offset = 12 + 16 * uint32_t(tables.size());
  for (const auto& [tag, data] : tables) {
    put32(tag);
    put32(0);
    put32(offset);
    put32(uint32_t(data.size()));
    // Rounds up to a multiple of four, so a 5 byte table moves the next one by 8. The loop below
    // has to visit the tables in the same order and pad them the same way, or the offsets written
    // here point at the wrong data.
    offset += (uint32_t(data.size()) + 3) / 4 * 4;
  }
  for (const auto& [tag, data] : tables) {
    out.insert(out.end(), data.begin(), data.end());
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

// A document of one page per sample, each showing its text in its font
// embedded as a subset, or (full) with the whole font in place of the subset.
std::vector<uint8_t> render_document(const std::vector<SharedFont>& fonts, bool full) {
  auto doc = model::new_pdf_object_model();
  // The catalog and page tree go in empty to obtain their ids: each page names the tree as its
  // parent before the list of kids is complete. Both are filled in after the loop.
  const ObjectId catalog = doc.add_object(Object(Dictionary{}));
  const ObjectId tree = doc.add_object(Object(Dictionary{}));
  model::Array kids;
  for (size_t i = 0; i < fonts.size(); ++i) {
    const auto chars = model::sorted_unique_chars(kRenderSamples[i].text);
    // Shaped scripts draw substituted forms too: the subset keeps them.
    const std::vector<FontRun> runs{FontRun{kRenderSamples[i].text, fonts[i]}};
    const auto extra = shaping_extra_glyphs(fonts[i], chars, shape_font_runs(runs));
    auto font_id = embed_type0_font(doc, *fonts[i], chars, extra);
    EXPECT_TRUE(font_id);
    // Only the font program is swapped. The content stream, widths and font dictionaries are built
    // the same way in both modes, so the pages can match only if the subset keeps the glyph
    // numbers of the whole font.
    if (full) {
      // The FontFile2, through the descendant font's descriptor.
      const Dictionary& type0 = *doc.get(*font_id)->as_dict();
      const Dictionary& cid = *doc.get(*type0.get("DescendantFonts")->as_array()->items[0].as_reference())->as_dict();
      const Dictionary& descriptor = *doc.get(*cid.get("FontDescriptor")->as_reference())->as_dict();
      model::Stream& file = *doc.get_mut(*descriptor.get("FontFile2")->as_reference())->as_stream();
      file.content = render_standalone_face(fonts[i]->data, fonts[i]->face_index);
      // Replaces the whole dictionary, so that no entry describing the subset's stream, such as a
      // filter, is applied to the plain bytes now stored. Length1 is the size of the unencoded
      // font program.
      file.dict = Dictionary{{"Length1", Object::integer(int64_t(file.content.size()))}};
    }
    TextFonts text_fonts;
    // The name F0 has to agree with the resource registered on the page below. Every page can
    // reuse it because each has its own font resources.
    text_fonts.fonts.push_back(FontEntry{fonts[i], "F0", *font_id});
    std::string content = write_text_runs(text_fonts, kRenderSamples[i].text, 10, 28, 28) + "\n";
    const ObjectId stream = doc.add_object(Object(model::Stream{
        Dictionary{{"Length", Object::integer(int64_t(content.size()))}},
        std::vector<uint8_t>(content.begin(), content.end())}));
    const ObjectId page = doc.add_object(Object(Dictionary{
        {"Type", Object::name("Page")},
        {"Parent", Object::reference(tree)},
        {"MediaBox", Object(model::Array{{Object::integer(0), Object::integer(0), Object::real(kRenderPageWidth),
                                          Object::real(kRenderPageHeight)}})},
        {"Contents", Object::reference(stream)}}));
    EXPECT_TRUE(set_page_resource(doc, page, "Font", "F0", Object::reference(*font_id)));
    kids.items.push_back(Object::reference(page));
  }
  // Taken before kids is moved into the tree's dictionary, since a moved-from array can no longer
  // be counted.
  const int64_t count = int64_t(kids.items.size());
  *doc.get_mut(tree) = Object(Dictionary{
      {"Type", Object::name("Pages")}, {"Kids", Object(std::move(kids))}, {"Count", Object::integer(count)}});
  *doc.get_mut(catalog) = Object(Dictionary{{"Type", Object::name("Catalog")}, {"Pages", Object::reference(tree)}});
  doc.trailer.set("Root", Object::reference(catalog));
  auto bytes = model::write_pdf(doc);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error());
  return bytes.value_or(std::vector<uint8_t>{});
}

// Each page's BGRA pixels at 2 pixels per point.
std::vector<std::vector<uint8_t>> render_pages(const std::vector<uint8_t>& bytes) {
  const auto& loaded = pdfium::load_pdfium(std::nullopt);
  EXPECT_TRUE(loaded.has_value());
  // ASSERT macros need a function returning void, so the failures here are recorded with EXPECT
  // and an empty list is returned. The size checks in the test then stop it before it indexes a
  // page.
  if (!loaded) return {};
  const pdfium::Api& api = (*loaded)->api;
  // PDFium is not thread-safe. The lock is declared ahead of the document, pages and bitmaps, so
  // it is released only after they have been destroyed.
  std::lock_guard<std::recursive_mutex> lock(pdfium::api_lock());
  // PDFium reads from this buffer for as long as the document is open, so it must live as long.
  // Moving the vector into adopt keeps its heap block in place, and the pointer already handed
  // over stays good.
  std::vector<uint8_t> copy = bytes;
  FPDF_DOCUMENT raw = api.FPDF_LoadMemDocument64(copy.data(), copy.size(), nullptr);
  EXPECT_NE(raw, nullptr);
  if (!raw) return {};
  pdfium::PdfDocument doc = pdfium::PdfDocument::adopt(raw, std::move(copy));
  std::vector<std::vector<uint8_t>> pages;
  const int w = int(kRenderPageWidth * 2), h = int(kRenderPageHeight * 2);
  for (int i = 0; i < doc.page_count(); ++i) {
    pdfium::Page page = doc.load_page(i);
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    // The bitmap draws straight into pixels, four bytes per pixel and 4160 bytes per row, so that
    // vector is declared first and outlives it. Moving it into pages afterwards does not relocate
    // the bytes.
    pdfium::Bitmap bitmap(api.FPDFBitmap_CreateEx(w, h, 4, pixels.data(), w * 4));
    // The buffer starts as zeros, which render_ink would count as dark everywhere; opaque white
    // makes only drawn marks count.
    api.FPDFBitmap_FillRect(bitmap.get(), 0, 0, w, h, 0xFFFFFFFF);
    api.FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, w, h, 0, 0);
    pages.push_back(std::move(pixels));
  }
  return pages;
}

// Looks at the first byte of each pixel, the blue one, which is enough for dark text on white: a
// value of 100 counts, 255 does not, and a blank page gives 0.
size_t render_ink(const std::vector<uint8_t>& pixels) {
  size_t dark = 0;
  for (size_t i = 0; i < pixels.size(); i += 4) dark += pixels[i] < 128;
  return dark;
}

// Loads each sample's font before a test runs. A fatal failure in SetUp makes googletest skip the
// test body, so the tests can rely on one usable font for every sample.
class EmbedRender : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& sample : kRenderSamples) {
      const std::string path = std::string("/usr/share/fonts/") + sample.file;
      auto font = load_cached_font(path, 0);
      ASSERT_TRUE(font) << path << " is not installed or not usable (scripts/setup installs it)";
      // A character without a glyph could draw the same missing-glyph box from the subset and from
      // the whole font, and the pixel comparison would pass without testing anything.
      for (char32_t c : model::decode_utf8(sample.text)) {
        ASSERT_TRUE(font_covers_char(*font, c)) << sample.file << " lacks U+" << std::hex << uint32_t(c);
      }
      fonts_.push_back(font);
    }
  }
  // In the order of kRenderSamples; render_document takes its page count from here and indexes the
  // samples with it.
  std::vector<SharedFont> fonts_;
};

TEST_F(EmbedRender, SubsetsDrawTheSameGlyphsAsTheWholeFonts) {
  const auto subset_pages = render_pages(render_document(fonts_, false));
  const auto full_pages = render_pages(render_document(fonts_, true));
  ASSERT_EQ(subset_pages.size(), fonts_.size());
  ASSERT_EQ(full_pages.size(), fonts_.size());
  for (size_t i = 0; i < fonts_.size(); ++i) {
    // Two blank pages are equal too, so the ink check is what proves that text was drawn at all.
    // The limit is low against the 166400 pixels of a page.
    EXPECT_GT(render_ink(subset_pages[i]), 200u) << kRenderSamples[i].file;
    EXPECT_TRUE(subset_pages[i] == full_pages[i]) << kRenderSamples[i].file;
  }
}

TEST_F(EmbedRender, PopplerSeesEmbeddedSubsetsAndTheText) {
  test::TempDir dir;
  const auto pdf = dir / "fonts.pdf";
  test::write_file(pdf, render_document(fonts_, false));

  auto listing = test::run_process({"pdffonts", pdf.string()});
  ASSERT_EQ(listing.status, 0);
  // After the two heading lines, one line per font: name, type, encoding,
  // emb, sub, uni, object number and generation.
  std::istringstream lines(listing.out);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  size_t rows = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    ++rows;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    // The type column holds two words, "CID TrueType", and the object column two numbers, so the
    // seven columns split into nine words.
    ASSERT_GE(w.size(), 9u) << line;
    // A subset's name begins with a tag of six letters and a plus sign, as in ABCDEF+Name, which
    // puts the plus at index 6.
    EXPECT_EQ(w[0][6], '+') << line;
    EXPECT_EQ(w[1] + " " + w[2] + " " + w[3], "CID TrueType Identity-H") << line;
    EXPECT_EQ(w[4], "yes") << line;  // embedded
    EXPECT_EQ(w[5], "yes") << line;  // subset
    EXPECT_EQ(w[6], "yes") << line;  // ToUnicode
  }
  EXPECT_EQ(rows, fonts_.size());

  auto text = test::run_process({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"});
  ASSERT_EQ(text.status, 0);
  std::istringstream pages(text.out);
  std::string page_text;
  for (size_t i = 0; i < fonts_.size(); ++i) {
    // pdftotext ends each page with a form feed, so splitting there gives one piece per sample, in
    // page order.
    ASSERT_TRUE(std::getline(pages, page_text, '\f'));
    while (!page_text.empty() && (page_text.back() == '\n' || page_text.back() == ' ')) page_text.pop_back();
    // Right-to-left lines come framed in embedding marks.
    for (const char* mark : {"\u202b", "\u202c"}) {
      // Each mark takes three bytes in UTF-8, hence the 3.
      for (size_t at; (at = page_text.find(mark)) != std::string::npos;) page_text.erase(at, 3);
    }
    EXPECT_EQ(page_text, kRenderSamples[i].text) << kRenderSamples[i].file;
  }
}

}  // namespace
}  // namespace qv
