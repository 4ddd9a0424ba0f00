// Right-to-left and complex-script text through the router, in every writer
// that draws text: added page text, a header stamp, a watermark and a
// free-text annotation, a filled form field and a redaction's label. Checked with tools that are not ours: qpdf --check,
// pdftotext and mutool for the text, and the shape of the ink that poppler
// draws against HarfBuzz's own rendering of the same text in the same font.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "pdf/model/text.h"
#include "support/harness.h"
#include "support/mini_pdf.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::test {
namespace {

struct ScriptCase {
  const char* name;
  const char* text;
  const char* font;  // the face the text is drawn with, for the reference rendering
  bool right_to_left;
  // hb-view shapes the whole text as one run in one direction, without the
  // bidirectional algorithm: no reference for text that mixes directions.
  bool reference;
};

const ScriptCase kScriptCases[] = {
    {"arabic", "\u0633\u0631\u064a \u0644\u0644\u063a\u0627\u064a\u0629", "truetype/dejavu/DejaVuSans.ttf", true, true},
    // Lam and alef drawn as one glyph.
    {"ligature", "\u0644\u0627 \u0625\u0644\u0647", "truetype/dejavu/DejaVuSans.ttf", true, true},
    {"hebrew", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", "truetype/dejavu/DejaVuSans.ttf", true, true},
    {"mixed", "\u062a\u0642\u0631\u064a\u0631 PDF 2024", "truetype/dejavu/DejaVuSans.ttf", false, false},
    {"devanagari", "\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e",
     "truetype/noto/NotoSansDevanagari-Regular.ttf", false, true},
    {"thai", "\u0e17\u0e35\u0e48\u0e19\u0e35\u0e48 \u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35", "truetype/noto/NotoSansThai-Regular.ttf",
     false, true},
};

constexpr float kTextSize = 24;
constexpr int kDpi = 144;

// The text without white space and bidirectional marks (the tools add
// embedding marks around right-to-left lines and space differently).
std::u32string script_letters(const std::string& text) {
  std::u32string out;
  for (char32_t c : model::decode_utf8(text)) {
    if (model::is_unicode_space(c) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069)) {
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// The page's ink cut to its bounding box and averaged into a coarse grid of
// darkness, with the number of column runs that hold ink (letters that join
// make fewer, wider runs).
struct InkShape {
  uint32_t width = 0, height = 0;
  uint32_t column_runs = 0;
  std::vector<double> grid;  // kGridW x kGridH
};
constexpr uint32_t kGridW = 48, kGridH = 12;

InkShape ink_shape(const GreyPage& page) {
  InkShape shape;
  uint32_t x0 = page.width, y0 = page.height, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < page.height; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      if (page.pixels[size_t(y) * page.width + x] < 128) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
  }
  if (x0 > x1) return shape;
  shape.width = x1 - x0 + 1;
  shape.height = y1 - y0 + 1;
  bool inked_before = false;
  for (uint32_t x = x0; x <= x1; ++x) {
    bool inked = false;
    for (uint32_t y = y0; y <= y1 && !inked; ++y) inked = page.pixels[size_t(y) * page.width + x] < 128;
    if (inked && !inked_before) ++shape.column_runs;
    inked_before = inked;
  }
  shape.grid.assign(kGridW * kGridH, 0.0);
  for (uint32_t y = y0; y <= y1; ++y) {
    for (uint32_t x = x0; x <= x1; ++x) {
      const uint32_t gx = (x - x0) * kGridW / shape.width, gy = (y - y0) * kGridH / shape.height;
      shape.grid[gy * kGridW + gx] += (255.0 - page.pixels[size_t(y) * page.width + x]) / 255.0;
    }
  }
  return shape;
}

double ink_correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= double(a.size()), mb /= double(b.size());
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb), aa += (a[i] - ma) * (a[i] - ma), bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

using ComplexScriptHarness = SharedHarness;
::testing::Environment* const kComplexScriptHarness =
    ::testing::AddGlobalTestEnvironment(new ComplexScriptHarness);

TEST(ComplexScripts, DrawnInVisualOrderShapedAndExtractedAsTyped) {
  Harness& h = ComplexScriptHarness::get();
  TempDir dir;
  auto ok = [&](const std::string& cmd, Json args) {
    Answer a = h.call(cmd, std::move(args));
    EXPECT_TRUE(a.ok()) << cmd << ": " << a.value.dump();
    return a.value;
  };
  for (const ScriptCase& c : kScriptCases) {
    SCOPED_TRACE(c.name);
    MiniPdf blank;
    const int field = blank.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /F 4 /Rect [20 60 380 120] "
                                "/P {page:4} /DA (/Helv 18 Tf 0 g) >>");
    blank.catalog_extra = " /AcroForm << /Fields [" + std::to_string(field) + " 0 R] /DA (/Helv 0 Tf 0 g) >>";
    for (int i = 0; i < 6; ++i) {
      PageSpec spec;
      spec.width = 400;
      spec.height = 200;
      if (i == 4) spec.annots = std::to_string(field) + " 0 R";
      blank.add_page(spec);
    }
    const auto source = dir / (std::string(c.name) + ".pdf");
    write_file(source, blank.build());
    const uint32_t doc = h.open(source);

    // Page 1 added text, page 2 a header, page 3 a watermark, page 4 free
    // text, page 5 a text field, page 6 a redaction's label.
    ok("pdf_content_add_text", {{"doc", doc},
                                {"page", 0},
                                {"spec", {{"x", 20}, {"y", 40}, {"text", c.text}, {"size", kTextSize}, {"color", "#000000"}}}});
    ok("pdf_stamp_text", {{"doc", doc},
                          {"options", {{"kind", "header"},
                                       {"items", Json::array({Json{{"slot", "topLeft"}, {"text", c.text}}})},
                                       {"pages", {1}}}}});
    ok("pdf_stamp_watermark", {{"doc", doc}, {"options", {{"text", c.text}, {"rotation", 0}, {"size", 24}, {"pages", {2}}}}});
    ok("pdf_annotate_add",
       {{"doc", doc}, {"page", 3}, {"spec", {{"kind", "freetext"}, {"rect", {20, 40, 360, 80}}, {"contents", c.text}}}});
    const Json fields = ok("pdf_forms_list", {{"doc", doc}});
    ASSERT_EQ(fields.size(), 1u);
    ok("pdf_forms_set", {{"doc", doc}, {"field", fields[0]["id"]}, {"input", {{"value", c.text}}}});
    const Json marks = Json::array({{{"page", 5}, {"rects", {{20, 40, 360, 60}}}, {"source", "hand"}}});
    auto redaction = h.start("pdf_redact_apply_start",
                             {{"doc", doc}, {"marks", marks}, {"options", {{"fill", "#FFFFFF"}, {"overlayText", c.text}}}},
                             true);
    EXPECT_TRUE(redaction->wait().ok());
    EXPECT_EQ(redaction->wait_events().back()["type"], "done");
    const auto saved = dir / (std::string(c.name) + "-out.pdf");
    ok("pdf_save_as", {{"doc", doc}, {"path", saved.string()}});
    EXPECT_EQ(run_process({"qpdf", "--check", saved.string()}).status, 0);

    for (int page = 1; page <= 6; ++page) {
      const std::string text = run_process({"pdftotext", "-enc", "UTF-8", "-f", std::to_string(page), "-l",
                                            std::to_string(page), saved.string(), "-"}).out;
      EXPECT_EQ(script_letters(text), script_letters(c.text)) << "page " << page << ": " << text;
    }
    if (c.right_to_left) {
      // mutool reports the characters in the order the glyphs are drawn, left
      // to right: read backwards they are the typed text.
      const std::string drawn = run_command("mutool draw -q -F txt -o - '" + saved.string() + "' 1 2>/dev/null").output;
      std::u32string backwards = script_letters(drawn);
      std::reverse(backwards.begin(), backwards.end());
      EXPECT_EQ(backwards, script_letters(c.text)) << drawn;
    }

    // The added text's ink against HarfBuzz's rendering in the same face.
    if (!c.reference) continue;
    const auto reference = dir / (std::string(c.name) + "-hb.pdf");
    ASSERT_EQ(run_process({"hb-view", "--font-file=/usr/share/fonts/" + std::string(c.font),
                           "--font-size=" + std::to_string(int(kTextSize)), "--output-format=pdf",
                           "--output-file=" + reference.string(), "--text=" + std::string(c.text)})
                  .status,
              0);
    const auto ours = render_grey_pages(saved.string(), Renderer::poppler, kDpi);
    const auto theirs = render_grey_pages(reference.string(), Renderer::poppler, kDpi);
    ASSERT_EQ(ours.size(), 6u);
    ASSERT_EQ(theirs.size(), 1u);
    const InkShape a = ink_shape(ours[0]), b = ink_shape(theirs[0]);
    ASSERT_GT(a.width, 0u);
    ASSERT_GT(b.width, 0u);
    EXPECT_NEAR(double(a.width), double(b.width), 0.04 * b.width);
    EXPECT_NEAR(double(a.height), double(b.height), 0.08 * b.height);
    EXPECT_NEAR(double(a.column_runs), double(b.column_runs), 1.0);
    EXPECT_GT(ink_correlation(a.grid, b.grid), 0.9);
  }
}

}  // namespace
}  // namespace qv::test
