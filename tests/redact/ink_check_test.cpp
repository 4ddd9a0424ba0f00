// The check for text that scrubbing left inside a mark: characters of the
// page text under a mark, and drawn glyphs, whatever the page text says
// they are.

#include "pdf/engine/commit.h"
#include "pdf/redact/apply_job.h"
#include "pdf/redact/ink_check.h"
#include "redact_env.h"
#include "redact_fixture.h"

namespace qv::test {
namespace {

class InkCheck : public RedactCommandTest {
 protected:
  std::vector<uint32_t> check(const RedactDoc& doc, const std::vector<Area>& rects) {
    return on_engine(h(), [&](EngineContext&) {
      auto loaded = load_pdfium_bytes(doc.build(), std::nullopt);
      EXPECT_TRUE(loaded.has_value());
      PageMarks marks{{0, rects}};
      auto found = pages_with_text_ink_left(*loaded, marks, {});
      EXPECT_TRUE(found.has_value());
      return found ? *found : std::vector<uint32_t>{};
    });
  }
  // The same check as an apply runs it, on the raster instances.
  std::vector<uint32_t> check_on_instances(const RedactDoc& doc, const std::vector<Area>& rects) {
    PageMarks marks{{0, rects}};
    auto found = ink_left_on_instances(*h().app().engine->shared, 0, doc.build(), std::nullopt, marks, {},
                                       std::make_shared<std::atomic<bool>>(false));
    EXPECT_TRUE(found && *found) << "the instances did not run the check";
    return found && *found ? **found : std::vector<uint32_t>{};
  }
};

TEST_F(InkCheck, GlyphsThePageTextCallsSomethingElse) {
  // The text mapping of this font says every letter of "SECRET" is a
  // no-break space, so a check on the page's characters passes over them;
  // the glyphs still draw the word.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Spaces def "
      "1 begincodespacerange <00> <FF> endcodespacerange "
      "5 beginbfchar <53> <00A0> <45> <00A0> <43> <00A0> <52> <00A0> <54> <00A0> endbfchar "
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  struct Case {
    const char* what;
    std::string content;
    Area mark;  // view coordinates: y from the top of the 792-point page
    bool flagged;
  };
  const Case cases[] = {
      {"text under the mark", "BT /F2 24 Tf 100 692 Td (SECRET) Tj ET", {95, 80, 120, 30}, true},
      {"text beside the mark", "BT /F2 24 Tf 100 692 Td (SECRET) Tj ET", {300, 80, 100, 30}, false},
      {"a drawing under the mark", "0 0 1 rg 100 692 80 20 re f", {95, 80, 120, 30}, false},
      // Glyphs that the page text lists with their centres under the mark
      // are left too; ones that only reach into it are not.
      {"glyphs the page text lists", "BT /F1 24 Tf 100 692 Td (SECRET) Tj ET", {95, 80, 22, 30}, true},
      {"a glyph reaching into the mark", "BT /F1 24 Tf 100 692 Td (SECRET) Tj ET", {95, 80, 9, 30}, false},
  };
  for (const Case& c : cases) {
    RedactDoc doc;
    int to_unicode = doc.add_stream(cmap);
    int font = doc.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode " + std::to_string(to_unicode) +
                       " 0 R >>");
    doc.add_page(c.content, "/Font << /F1 3 0 R /F2 " + std::to_string(font) + " 0 R >>");
    std::vector<uint32_t> found = check(doc, {c.mark});
    EXPECT_EQ(!found.empty(), c.flagged) << c.what;
    EXPECT_EQ(check_on_instances(doc, {c.mark}), found) << c.what << ", on the raster instances";
    // With a second mark far away the marks are looked at one by one, to
    // the same effect.
    found = check(doc, {c.mark, Area{480, 700, 60, 40}});
    EXPECT_EQ(!found.empty(), c.flagged) << c.what << ", with a mark far away";
  }
}

TEST_F(InkCheck, PageTextIsReadOnlyFromTextNearTheMarks) {
  // The mark covers y 682..712 of the page (80..110 from the top).
  const Area mark{95, 80, 200, 30};
  struct Case {
    const char* what;
    const char* content;
    bool stays;
  };
  const Case cases[] = {
      {"text under the mark", "BT /F1 12 Tf 100 692 Td (UNDER) Tj ET", true},
      {"a line just above it", "BT /F1 12 Tf 100 720 Td (ABOVE) Tj ET", true},
      // Small glyphs of a large font: their boxes span the font's height.
      {"dots of a large font below it", "BT /F1 60 Tf 100 640 Td (...) Tj ET", true},
      {"text scaled up by its matrix below it", "BT /F1 1 Tf 40 0 0 40 100 640 Tm (...) Tj ET", true},
      {"text far below it", "BT /F1 12 Tf 100 400 Td (FAR) Tj ET", false},
      {"text beside the page's other edge", "BT /F1 12 Tf 500 100 Td (CORNER) Tj ET", false},
  };
  for (const Case& c : cases) {
    RedactDoc doc;
    doc.add_page(std::string("BT /F1 12 Tf 100 692 Td (KEEP) Tj ET ") + c.content);
    const int left = on_engine(h(), [&](EngineContext&) {
      auto loaded = load_pdfium_bytes(doc.build(), std::nullopt);
      EXPECT_TRUE(loaded.has_value());
      if (!loaded) return -1;
      const pdfium::Api& a = pdfium::api();
      pdfium::Page page(a.FPDF_LoadPage(loaded->get(), 0));
      EXPECT_TRUE(page);
      if (!page) return -1;
      EXPECT_EQ(remove_far_text_objects(page.get(), {mark}), !c.stays) << c.what;
      return a.FPDFPage_CountObjects(page.get());
    });
    EXPECT_EQ(left, c.stays ? 2 : 1) << c.what;
    // The whole check answers as it did: the text under the mark is left.
    EXPECT_EQ(check(doc, {mark}), std::vector<uint32_t>{0}) << c.what;
  }
}

}  // namespace
}  // namespace qv::test
