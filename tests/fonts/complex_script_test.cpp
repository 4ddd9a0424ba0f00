// Every script an installed font covers, through the router, in every
// writer that draws text: added page text, a header stamp, a watermark, free
// text, a filled form field and a redaction's label. Checked with tools that
// are not ours: qpdf --check, pdftotext and mutool for the text, and the
// shape of the ink poppler draws of each writer's text against HarfBuzz's
// own rendering of the same text in the same face. What no font covers is
// refused by every writer, never drawn as '?' or an empty box.
//
// Readers and the text we write: poppler reads every script back as typed
// (by position, and by /ActualText where glyphs are not one for one with
// characters). mupdf 1.21 ignores /ActualText and takes glyphs in the order
// they are drawn: it reads left-to-right scripts with their characters in
// the order typed (glyphs drawn out of order or in pieces carry the text as
// invisible glyphs) but may break a word there, and reads right-to-left text
// reversed, as it is drawn left to right: drawn right to left, PDFium (our
// own text, search and listing) would take each text operation's glyphs
// backwards and break lines at every gap between letters.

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
    {"farsi", "\u0633\u0644\u0627\u0645 \u062f\u0646\u06cc\u0627", "truetype/dejavu/DejaVuSans.ttf", true, true},
    {"urdu", "\u06c1\u06cc\u0644\u0648 \u062f\u0646\u06cc\u0627", "truetype/noto/NotoSansArabic-Regular.ttf", true, true},
    {"mixed", "\u062a\u0642\u0631\u064a\u0631 PDF 2024", "truetype/dejavu/DejaVuSans.ttf", false, false},
    {"devanagari", "\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e",
     "truetype/noto/NotoSansDevanagari-Regular.ttf", false, true},
    // Sara am is drawn in two pieces, after the tone mark over the consonant.
    {"thai", "\u0e17\u0e35\u0e48\u0e19\u0e35\u0e48 \u0e19\u0e49\u0e33", "truetype/noto/NotoSansThai-Regular.ttf",
     false, true},
    {"tamil", "\u0bb5\u0ba3\u0b95\u0bcd\u0b95\u0bae\u0bcd \u0b89\u0bb2\u0b95\u0bae\u0bcd",
     "truetype/noto/NotoSansTamil-Regular.ttf", false, true},
    {"bengali", "\u09b9\u09cd\u09af\u09be\u09b2\u09cb \u09ac\u09bf\u09b6\u09cd\u09ac",
     "truetype/noto/NotoSansBengali-Regular.ttf", false, true},
    {"khmer", "\u179f\u17bd\u179f\u17d2\u178f\u17b8 \u1796\u17b7\u1797\u1796\u179b\u17c4\u1780",
     "truetype/noto/NotoSansKhmer-Regular.ttf", false, true},
    {"myanmar", "\u1019\u1004\u103a\u1039\u1002\u101c\u102c\u1015\u102b \u1000\u1019\u1039\u1018\u102c",
     "truetype/noto/NotoSansMyanmar-Regular.ttf", false, true},
    {"emoji", "Go \U0001F600", "truetype/dejavu/DejaVuSans.ttf", false, true},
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

// A blank document of six pages 400 x 200, with a text field on page 5.
uint32_t open_blank(Harness& h, const std::filesystem::path& path) {
  MiniPdf blank;
  const int field = blank.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /F 4 /Rect [20 60 380 120] "
                              "/P {page:4} /DA (/Helv 24 Tf 0 g) >>");
  blank.catalog_extra = " /AcroForm << /Fields [" + std::to_string(field) + " 0 R] /DA (/Helv 0 Tf 0 g) >>";
  for (int i = 0; i < 6; ++i) {
    PageSpec spec;
    spec.width = 400;
    spec.height = 200;
    if (i == 4) spec.annots = std::to_string(field) + " 0 R";
    blank.add_page(spec);
  }
  write_file(path, blank.build());
  return h.open(path);
}

// Each writer's call for the text, in page order (the redaction's label is
// written by a long job, page 6).
std::vector<std::pair<std::string, Json>> writer_calls(uint32_t doc, const std::string& text, const Json& field) {
  return {
      {"pdf_content_add_text",
       {{"doc", doc}, {"page", 0}, {"spec", {{"x", 20}, {"y", 40}, {"text", text}, {"size", kTextSize}, {"color", "#000000"}}}}},
      {"pdf_stamp_text",
       {{"doc", doc},
        {"options",
         {{"kind", "header"}, {"size", kTextSize}, {"items", Json::array({Json{{"slot", "topLeft"}, {"text", text}}})}, {"pages", {1}}}}}},
      {"pdf_stamp_watermark",
       {{"doc", doc}, {"options", {{"text", text}, {"rotation", 0}, {"size", kTextSize}, {"opacity", 1}, {"pages", {2}}}}}},
      {"pdf_annotate_add",
       {{"doc", doc}, {"page", 3}, {"spec", {{"kind", "freetext"}, {"rect", {20, 40, 360, 80}}, {"contents", text}, {"fontSize", kTextSize}}}}},
      {"pdf_forms_set", {{"doc", doc}, {"field", field}, {"input", {{"value", text}}}}},
  };
}

// The text of each page of a file as a reader gives it.
std::vector<std::string> pages_text(const std::string& command) {
  std::vector<std::string> pages;
  std::string all = run_command(command).output;
  for (size_t at = 0; at <= all.size();) {
    const size_t end = std::min(all.find('\f', at), all.size());
    pages.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return pages;
}

// Every writer with the script, read back by two readers and drawn by two.
void check_every_writer(Harness& h, const std::filesystem::path& dir, const ScriptCase& c) {
  auto ok = [&](const std::string& cmd, Json args) {
    Answer a = h.call(cmd, std::move(args));
    EXPECT_TRUE(a.ok()) << cmd << ": " << a.value.dump();
    return a.value;
  };
  const uint32_t doc = open_blank(h, dir / (std::string(c.name) + ".pdf"));
  const Json field = ok("pdf_forms_list", {{"doc", doc}})[0]["id"];
  for (const auto& [cmd, args] : writer_calls(doc, c.text, field)) ok(cmd, args);
  const Json marks = Json::array({{{"page", 5}, {"rects", {{20, 40, 360, 60}}}, {"source", "hand"}}});
  auto redaction = h.start("pdf_redact_apply_start",
                           {{"doc", doc}, {"marks", marks}, {"options", {{"fill", "#FFFFFF"}, {"overlayText", c.text}}}},
                           true);
  EXPECT_TRUE(redaction->wait().ok());
  EXPECT_EQ(redaction->wait_events().back()["type"], "done");
  const auto saved = dir / (std::string(c.name) + "-out.pdf");
  ok("pdf_save_as", {{"doc", doc}, {"path", saved.string()}});
  EXPECT_EQ(run_process({"qpdf", "--check", saved.string()}).status, 0);

  const auto poppler = pages_text("pdftotext -enc UTF-8 '" + saved.string() + "' -");
  const auto mupdf = pages_text("mutool draw -q -F txt -o - '" + saved.string() + "' 2>/dev/null");
  ASSERT_GE(poppler.size(), 6u);
  ASSERT_GE(mupdf.size(), 6u);
  std::u32string typed = script_letters(c.text);
  std::u32string drawn_order = typed;
  // mupdf takes right-to-left glyphs in the order drawn (see above).
  if (c.right_to_left) std::reverse(drawn_order.begin(), drawn_order.end());
  for (size_t page = 0; page < 6; ++page) {
    EXPECT_EQ(script_letters(poppler[page]), typed) << "page " << page + 1 << ": " << poppler[page];
    if (c.reference) {
      EXPECT_EQ(script_letters(mupdf[page]), drawn_order) << "page " << page + 1 << ": " << mupdf[page];
    }
  }

  // Each writer's ink against HarfBuzz's rendering in the same face: the
  // shape of the line (its aspect and the darkness over a grid of it).
  if (!c.reference) return;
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
  const InkShape b = ink_shape(theirs[0]);
  ASSERT_GT(b.width, 0u);
  for (size_t page = 0; page < 6; ++page) {
    SCOPED_TRACE(page + 1);
    const InkShape a = ink_shape(ours[page]);
    ASSERT_GT(a.width, 0u);
    EXPECT_NEAR(double(a.width) / a.height, double(b.width) / b.height, 0.12 * b.width / b.height);
    EXPECT_NEAR(double(a.column_runs), double(b.column_runs), 1.0);
    // Smaller, or boxed in: the writers other than added text a little less alike.
    EXPECT_GT(ink_correlation(a.grid, b.grid), page == 0 ? 0.9 : 0.85);
    if (page == 0) {  // drawn at the reference's size
      EXPECT_NEAR(double(a.width), double(b.width), 0.04 * b.width);
      EXPECT_NEAR(double(a.height), double(b.height), 0.08 * b.height);
    }
  }
}

// A few scripts per test, so that no test runs long and they run side by side.
struct ScriptGroup {
  const char* name;
  std::vector<std::string> scripts;
};
const ScriptGroup kScriptGroups[] = {
    {"arabic", {"arabic", "ligature", "farsi"}},
    {"urdu_hebrew_mixed", {"urdu", "hebrew", "mixed"}},
    {"devanagari_thai_emoji", {"devanagari", "thai", "emoji"}},
    {"tamil_bengali", {"tamil", "bengali"}},
    {"khmer_myanmar", {"khmer", "myanmar"}},
};

class EveryWriter : public ::testing::TestWithParam<ScriptGroup> {};

TEST_P(EveryWriter, DrawsEveryScriptShapedAndExtractedAsTyped) {
  Harness& h = ComplexScriptHarness::get();
  TempDir dir;
  for (const std::string& name : GetParam().scripts) {
    SCOPED_TRACE(name);
    auto found = std::find_if(std::begin(kScriptCases), std::end(kScriptCases),
                              [&](const ScriptCase& c) { return c.name == name; });
    ASSERT_NE(found, std::end(kScriptCases));
    check_every_writer(h, dir.path(), *found);
  }
}

// Every script is in a group.
TEST(ComplexScripts, EveryScriptIsChecked) {
  for (const ScriptCase& c : kScriptCases) {
    size_t in = 0;
    for (const ScriptGroup& g : kScriptGroups) in += std::count(g.scripts.begin(), g.scripts.end(), c.name);
    EXPECT_EQ(in, 1u) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(ComplexScripts, EveryWriter, ::testing::ValuesIn(kScriptGroups),
                         [](const ::testing::TestParamInfo<ScriptGroup>& info) { return std::string(info.param.name); });

// What no installed font covers is refused by every writer with the first
// such character, and nothing is drawn: no '?' and no empty box.
TEST(ComplexScripts, WhatNoFontCoversIsRefusedByEveryWriter) {
  Harness& h = ComplexScriptHarness::get();
  TempDir dir;
  const uint32_t doc = open_blank(h, dir / "refused.pdf");
  const Json before = h.call("pdf_state", {{"doc", doc}}).value;
  const Json field = h.call("pdf_forms_list", {{"doc", doc}}).value[0]["id"];
  for (const auto& [cmd, args] : writer_calls(doc, "Tamil \u0ba4 and \u0378", field)) {
    Answer a = h.call(cmd, args);
    EXPECT_FALSE(a.ok()) << cmd;
    EXPECT_EQ(a.code(), "FONT_MISSING_GLYPHS") << cmd;
    EXPECT_EQ(a.value["message"], "U+0378") << cmd;
  }
  EXPECT_EQ(h.call("pdf_state", {{"doc", doc}}).value["undoLabel"], before["undoLabel"]);
}

// A right-to-left paragraph in free text and in a form field (left
// alignment, the default) starts at the right edge, as readers lay out a
// field they draw themselves; a left-to-right one at the left edge.
TEST(ComplexScripts, RightToLeftParagraphsAreRightAligned) {
  Harness& h = ComplexScriptHarness::get();
  TempDir dir;
  struct Case {
    const char* text;
    bool right;
  } cases[] = {{"\u0633\u0644\u0627\u0645", true}, {"\u05e9\u05dc\u05d5\u05dd", true}, {"Hello", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const uint32_t doc = open_blank(h, dir / "aligned.pdf");
    const Json field = h.call("pdf_forms_list", {{"doc", doc}}).value[0]["id"];
    const auto calls = writer_calls(doc, c.text, field);
    for (size_t i : {size_t(3), size_t(4)}) ASSERT_TRUE(h.call(calls[i].first, calls[i].second).ok());
    const auto saved = dir / "aligned-out.pdf";
    ASSERT_TRUE(h.call("pdf_save_as", {{"doc", doc}, {"path", saved.string()}}).ok());
    const auto pages = render_grey_pages(saved.string(), Renderer::poppler, 72);
    ASSERT_EQ(pages.size(), 6u);
    // Free text in x 20 to 380, the field in x 20 to 380 too (both 400 wide pages).
    for (size_t page : {size_t(3), size_t(4)}) {
      uint32_t x0 = pages[page].width, x1 = 0;
      for (uint32_t y = 0; y < pages[page].height; ++y) {
        for (uint32_t x = 30; x < 370; ++x) {  // inside the border
          if (pages[page].pixels[size_t(y) * pages[page].width + x] < 128) x0 = std::min(x0, x), x1 = std::max(x1, x);
        }
      }
      ASSERT_LT(x0, x1) << "page " << page + 1;
      if (c.right) {
        EXPECT_GT(x0, 200u) << "page " << page + 1;
        EXPECT_GT(x1, 350u) << "page " << page + 1;
      } else {
        EXPECT_LT(x0, 50u) << "page " << page + 1;
        EXPECT_LT(x1, 200u) << "page " << page + 1;
      }
    }
  }
}

}  // namespace
}  // namespace qv::test
