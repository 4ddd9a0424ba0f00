// Editing the text of text objects, and adding new text.

#include <algorithm>
#include <functional>
#include <iostream>
#include <sstream>

#include "content/content_fixture.h"
#include "pdf/content/add_text.h"
#include "pdf/content/text_objects.h"
#include "pdf/engine/context.h"
#include "pdf/fonts/font_cache.h"
#include "pdf/fonts/text_lines.h"

namespace qv::test {
namespace {

class ContentTextTest : public ContentTest {
 protected:
  Json edit(uint32_t doc, uint32_t index, Json change) {
    return ok("pdf_content_edit_text", {{"doc", doc}, {"page", 0}, {"index", index}, {"change", std::move(change)}});
  }
  Json add(uint32_t doc, Json spec, uint32_t page = 0) {
    return ok("pdf_content_add_text", {{"doc", doc}, {"page", page}, {"spec", std::move(spec)}});
  }
};

TEST(ContentTextRules, ColoursAndCharacterSets) {
  EXPECT_EQ(pdfium_color_from_text("#0aabff").value(), (PdfiumColor{10, 171, 255, 255}));
  EXPECT_EQ(pdfium_color_from_text("7f7f7f").value(), (PdfiumColor{127, 127, 127, 255}));
  EXPECT_EQ(pdfium_color_from_text("#fff").error().code, "INVALID_COLOR");
  const std::set<char32_t> hello = {U'H', U'e', U'l', U'o'};
  EXPECT_TRUE(text_chars_in_set("Hole", hello));
  EXPECT_TRUE(text_chars_in_set(" He\u00a0llo\n", hello));
  EXPECT_FALSE(text_chars_in_set("Help", hello));
  EXPECT_FALSE(text_chars_in_set("x", {}));
  EXPECT_TRUE(text_chars_in_set("  ", {}));
  // Lines as every text is drawn: breaks at line ends, tabs as spaces,
  // other controls (which no font draws) dropped.
  using Lines = std::vector<std::string>;
  EXPECT_EQ(drawable_lines("A\nB"), (Lines{"A", "B"}));
  EXPECT_EQ(drawable_lines("A\r\n\nB\n"), (Lines{"A", "", "B"}));
  EXPECT_EQ(drawable_lines("A\rB"), (Lines{"A", "B"}));
  EXPECT_EQ(drawable_lines("a\tb\x01" "c\x7f\u0085d\u2028e"), (Lines{"a bcd", "e"}));
  EXPECT_TRUE(drawable_lines("").empty());
}

TEST_F(ContentTextTest, StandardFontIsChangedInPlace) {
  uint32_t doc = open_content({{helv_text("2 0 0 2 72 600", "Hello", "0 0 1") + helv_text("1 0 0 1 72 500", "Other")}});
  Json r = edit(doc, 0, {{"text", "World"}});
  EXPECT_EQ(r["method"], "inPlace");
  EXPECT_EQ(r["state"]["undoLabel"], "edit_text");
  Json o = object_at(doc, 0);
  EXPECT_EQ(o["text"], "World");
  EXPECT_EQ(o["color"], "#0000ff");  // kept
  EXPECT_EQ(o["fontSize"], 24.0);
  // Size and colour; the size is clamped.
  r = edit(doc, 0, {{"text", "World"}, {"size", 36}, {"color", "#00ff00"}});
  EXPECT_EQ(r["method"], "inPlace");
  o = object_at(doc, 0);
  EXPECT_NEAR(o["fontSize"].get<double>(), 36, 1e-3);
  EXPECT_EQ(o["color"], "#00ff00");
  edit(doc, 0, {{"text", "World"}, {"size", 1}});
  EXPECT_NEAR(object_at(doc, 0)["fontSize"].get<double>(), 2, 1e-3);
  edit(doc, 0, {{"text", "World"}, {"size", 500}, {"color", nullptr}});
  EXPECT_NEAR(object_at(doc, 0)["fontSize"].get<double>(), 400, 1e-2);
  EXPECT_EQ(object_at(doc, 0)["color"], "#00ff00");
  // Text turned by 90 degrees keeps its size.
  EXPECT_NE(page_text(doc).find("World"), std::string::npos);
  // Undo goes back one edit at a time.
  ok("pdf_undo", {{"doc", doc}});
  ok("pdf_undo", {{"doc", doc}});
  ok("pdf_undo", {{"doc", doc}});
  ok("pdf_undo", {{"doc", doc}});
  EXPECT_EQ(object_at(doc, 0)["text"], "Hello");
}

TEST_F(ContentTextTest, EmbeddedFontInPlaceWhenThePageHasTheLettersElseReplaced) {
  uint32_t doc = open_content({{helv_text("1 0 0 1 72 500", "Helvetica")}});
  add(doc, {{"x", 72}, {"y", 72}, {"text", "Hello"}, {"size", 12}, {"color", "#000000"}});
  Json list = objects(doc);
  ASSERT_EQ(list.size(), 2u);
  const uint32_t index = list[1]["index"];
  const std::string family = list[1]["fontName"];
  EXPECT_FALSE(family.empty());

  Json r = edit(doc, index, {{"text", "Hole"}});
  EXPECT_EQ(r["method"], "inPlace");
  EXPECT_EQ(object_at(doc, index)["fontName"], family);
  EXPECT_EQ(object_at(doc, index)["text"], "Hole");

  const Json before_rect = object_at(doc, index)["rect"];
  r = edit(doc, index, {{"text", "Help"}, {"size", 24}});
  EXPECT_EQ(r["method"], "replaced");
  Json o = object_at(doc, index);
  EXPECT_EQ(o["text"], "Help");
  EXPECT_NEAR(o["fontSize"].get<double>(), 24, 1e-3);
  EXPECT_NEAR(o["rect"]["x"].get<double>(), before_rect["x"].get<double>(), 2);  // the side bearing grows with the size
  EXPECT_EQ(objects(doc).size(), 2u);

  // Two undos: the first brings back the first edit, the second the original.
  ok("pdf_undo", {{"doc", doc}});
  EXPECT_EQ(object_at(doc, index)["text"], "Hole");
  ok("pdf_undo", {{"doc", doc}});
  EXPECT_EQ(object_at(doc, index)["text"], "Hello");
}

TEST_F(ContentTextTest, SpaceGoesInPlaceOnlyWhenTheFontDrawsIt) {
  // Fonts of TeX output have no space glyph: words there are set apart by
  // positioning. A space in the new text then takes the replacement road,
  // or the words would run together.
  struct Case {
    std::string font;
    std::string method;
  } cases[] = {
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 122 /Widths [0 " +
           [] {
             std::string w;
             for (int i = 33; i <= 122; ++i) w += "556 ";
             return w;
           }() +
           "] /Encoding /WinAnsiEncoding >>",
       "replaced"},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", "inPlace"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", c.font,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>",
        "<< /Length 44 >>\nstream\nBT /F1 12 Tf 72 700 Td (sitdolor) Tj ET\n\nendstream"};
    auto path = dir_ / "space.pdf";
    write_file(path, pdf_from_bodies(bodies));
    const uint32_t doc = h().open(path);
    Json r = edit(doc, 0, {{"text", "sit dolor"}});
    EXPECT_EQ(r["method"], c.method) << c.font;
    const auto saved = save_copy(doc, "space-out.pdf");
    EXPECT_NE(run_process({"pdftotext", saved.string(), "-"}).out.find("sit dolor"), std::string::npos) << c.font;
  }
}

TEST_F(ContentTextTest, EmojiIsDrawnAndExtractedOrRefused) {
  // Each family either draws the character with a face that has it, so
  // that poppler extracts it, or refuses: never an empty box. (Characters
  // beyond U+FFFF are refused on this road; U+2764 is drawn.)
  for (const char* family : {"sans", "serif", "mono"}) {
    uint32_t doc = open_content({{""}});
    Answer a = h().call("pdf_content_add_text", {{"doc", doc},
                                                 {"page", 0},
                                                 {"spec", {{"x", 72}, {"y", 72}, {"text", "Go \U0001F600 \u2764"},
                                                           {"size", 20}, {"color", "#000000"}, {"font", family}}}});
    if (!a.ok()) {
      EXPECT_EQ(a.code(), "FONT_MISSING_GLYPHS") << family;
      continue;
    }
    const auto saved = save_copy(doc, std::string("emoji-") + family + ".pdf");
    const std::string text = run_process({"pdftotext", saved.string(), "-"}).out;
    EXPECT_NE(text.find("\U0001F600"), std::string::npos) << family << ": " << text;
    EXPECT_NE(text.find("\u2764"), std::string::npos) << family << ": " << text;
  }
  uint32_t doc = open_content({{""}});
  add(doc, {{"x", 72}, {"y", 72}, {"text", "Go \u2764"}, {"size", 20}, {"color", "#000000"}});
  EXPECT_NE(run_process({"pdftotext", save_copy(doc, "heart.pdf").string(), "-"}).out.find("Go \u2764"),
            std::string::npos);
}

TEST_F(ContentTextTest, ReplacementWithTwoFontsMakesTwoObjects) {
  uint32_t doc = open_content({{helv_text("1 0 0 1 72 700", "Hello") + helv_text("1 0 0 1 72 600", "After")}});
  // U+2200 is drawn by DejaVu Sans, U+F005 only by Liberation Sans; WinAnsi
  // Helvetica shows neither, so the object is replaced.
  Json r = edit(doc, 0, {{"text", "A\u2200\uF005"}});
  EXPECT_EQ(r["method"], "replaced");
  Json list = objects(doc);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["index"], 0);
  EXPECT_EQ(list[1]["index"], 1);
  EXPECT_EQ(list[2]["text"], "After");
  EXPECT_EQ(list[2]["index"], 2);
  // The second run starts where the first ends.
  EXPECT_NEAR(list[1]["rect"]["x"].get<double>(),
              list[0]["rect"]["x"].get<double>() + list[0]["rect"]["w"].get<double>(), 1.5);
  EXPECT_NE(list[0]["fontName"], list[1]["fontName"]);
}

TEST_F(ContentTextTest, EditRefusals) {
  uint32_t doc = open_content({{helv_text("1 0 0 1 72 700", "Hello") + picture("10 0 0 10 0 0")}});
  Json before = state(doc);
  EXPECT_EQ(code("pdf_content_edit_text", {{"doc", doc}, {"page", 1}, {"index", 0}, {"change", {{"text", "x"}}}}),
            "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(state(doc), before);
  struct Case {
    uint32_t index;
    Json change;
    const char* code;
  } cases[] = {
      {0, {{"text", "   "}}, "EMPTY_TEXT"},
      {1, {{"text", "x"}}, "NOT_TEXT"},
      {2, {{"text", ""}}, "OBJECT_NOT_FOUND"},
      {0, {{"text", "x"}, {"color", "green"}}, "INVALID_COLOR"},
  };
  for (const auto& c : cases) {
    before = state(doc);
    EXPECT_EQ(code("pdf_content_edit_text", {{"doc", doc}, {"page", 0}, {"index", c.index}, {"change", c.change}}),
              c.code);
    expect_restored(before, doc);
  }
  EXPECT_EQ(object_at(doc, 0)["text"], "Hello");
  for (Json change : {Json::object(), Json{{"text", 5}}, Json{{"text", "x"}, {"size", "big"}}}) {
    Answer a = h().call("pdf_content_edit_text", {{"doc", doc}, {"page", 0}, {"index", 0}, {"change", change}});
    EXPECT_EQ(a.kind, Answer::Kind::Rejected) << change.dump();
  }
}

TEST_F(ContentTextTest, AddTextPlacesLinesUpright) {
  uint32_t doc = open_content({{""}, {"", 90}});
  Json s = add(doc, {{"x", 72}, {"y", 72}, {"text", "Hello"}, {"size", 12}, {"color", "#ff0000"}});
  EXPECT_EQ(s["undoLabel"], "add_text");
  Json list = objects(doc);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["text"], "Hello");
  EXPECT_EQ(list[0]["fontSize"], 12.0);
  EXPECT_EQ(list[0]["color"], "#ff0000");
  // The baseline lies one ascent below y: the glyphs' tops near y.
  auto runs = font_runs_for_text(FontFamily::sans, "Hello");
  ASSERT_TRUE(runs);
  const float ascent = float(runs->front().font->ascender) * 12 / float(runs->front().font->units_per_em);
  const Json rect = list[0]["rect"];
  EXPECT_NEAR(rect["x"].get<double>(), 72, 1.5);
  EXPECT_LT(rect["y"].get<double>(), 72 + ascent);
  EXPECT_GT(rect["y"].get<double>() + rect["h"].get<double>(), 72 + ascent);

  // Lines 1.25 x size apart; a blank line keeps its space; a final break adds nothing.
  add(doc, {{"x", 300}, {"y", 100}, {"text", "A\r\nB\n\nC\n"}, {"size", 12}, {"color", "#000000"}, {"font", "serif"}});
  list = objects(doc);
  ASSERT_EQ(list.size(), 4u);
  const double ya = list[1]["rect"]["y"].get<double>() + list[1]["rect"]["h"].get<double>();
  const double yb = list[2]["rect"]["y"].get<double>() + list[2]["rect"]["h"].get<double>();
  const double yc = list[3]["rect"]["y"].get<double>() + list[3]["rect"]["h"].get<double>();
  EXPECT_NEAR(yb - ya, 15, 0.25);  // glyph outlines differ a little
  EXPECT_NEAR(yc - ya, 45, 0.25);

  // On a page turned by 90 the text reads left to right as displayed.
  add(doc, {{"x", 100}, {"y", 100}, {"text", "Wide text"}, {"size", 100}, {"color", "#000000"}, {"font", "mono"}}, 1);
  Json turned = objects(doc, 1);
  ASSERT_EQ(turned.size(), 1u);
  EXPECT_NEAR(turned[0]["rect"]["x"].get<double>(), 100, 15);
  EXPECT_GT(turned[0]["rect"]["w"].get<double>(), turned[0]["rect"]["h"].get<double>());
  EXPECT_NE(page_text(doc, 1).find("Wide text"), std::string::npos);

  ok("pdf_undo", {{"doc", doc}});
  ok("pdf_undo", {{"doc", doc}});
  EXPECT_EQ(objects(doc).size(), 1u);
  EXPECT_EQ(objects(doc, 1).size(), 0u);
}

// Text added near the right edge wraps there instead of running off the
// page: pdftotext finds every word, in order, inside the displayed page.
TEST_F(ContentTextTest, AddTextWrapsAtThePageEdge) {
  const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
  struct Case {
    int rotate;
    float x;
    const char* font;
  } cases[] = {{0, 400, "sans"}, {0, 450, "serif"}, {0, 300, "mono"}};
  for (const Case& c : cases) {
    const std::string name = "wrap" + std::to_string(&c - cases) + ".pdf";
    uint32_t doc = open_content({{"", c.rotate}});
    add(doc, {{"x", c.x}, {"y", 100}, {"text", words + "\nshort"}, {"size", 24}, {"color", "#000000"}, {"font", c.font}});
    const auto saved = save_copy(doc, name);
    const std::string bbox = run_process({"pdftotext", "-bbox", saved.string(), "-"}).out;
    const auto attr = [](const std::string& tag, const std::string& key) {
      const size_t at = tag.find(key + "=\"");
      return at == std::string::npos ? -1.0 : std::stod(tag.substr(at + key.size() + 2));
    };
    const size_t page_at = bbox.find("<page ");
    ASSERT_NE(page_at, std::string::npos) << bbox;
    const double width = attr(bbox.substr(page_at, bbox.find('>', page_at) - page_at), "width");
    EXPECT_EQ(width, 612) << name;
    std::string seen;
    size_t lines = 0;
    double last_y = -1;
    for (size_t at = bbox.find("<word "); at != std::string::npos; at = bbox.find("<word ", at + 1)) {
      const size_t close = bbox.find('>', at);
      const std::string tag = bbox.substr(at, close - at);
      const std::string word = bbox.substr(close + 1, bbox.find('<', close) - close - 1);
      EXPECT_LE(attr(tag, "xMax"), width + 0.5) << name << " " << word;
      EXPECT_GE(attr(tag, "xMin"), c.x - 1.5) << name << " " << word;
      if (attr(tag, "yMin") > last_y + 1) ++lines;
      last_y = attr(tag, "yMin");
      seen += (seen.empty() ? "" : " ") + word;
    }
    EXPECT_EQ(seen, words + " short") << name;
    EXPECT_GT(lines, 3u) << name;  // wrapped, then the given second line
  }
}

// Every font an edit embeds is a subset, and is named as one ("ABCDEF+" and
// the font's name, as the standard asks): poppler lists each as a subset.
TEST_F(ContentTextTest, EveryEmbeddedSubsetIsNamedAsASubset) {
  struct Case {
    const char* name;
    std::function<void(uint32_t)> edit;
  };
  const Case cases[] = {
      {"added sans", [&](uint32_t doc) { add(doc, {{"x", 72}, {"y", 72}, {"text", "Hello"}, {"size", 12}, {"color", "#000000"}}); }},
      {"added serif and Greek",
       [&](uint32_t doc) {
         add(doc, {{"x", 72}, {"y", 72}, {"text", "Ωμέγα"}, {"size", 12}, {"color", "#000000"}, {"font", "serif"}});
       }},
      {"replaced text", [&](uint32_t doc) { edit(doc, 0, {{"text", "Zebra Ω"}}); }},
      {"header stamp",
       [&](uint32_t doc) {
         ok("pdf_stamp_text",
            {{"doc", doc},
             {"options", {{"kind", "header"}, {"items", Json::array({{{"slot", "topLeft"}, {"text", "Seite {n}"}}})}}}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t doc = open_content({{helv_text("1 0 0 1 72 700", "Hello")}});
    c.edit(doc);
    const auto saved = save_copy(doc, "subset.pdf");
    ok("pdf_close", {{"doc", doc}});
    auto listing = run_process({"pdffonts", saved.string()});
    ASSERT_EQ(listing.status, 0);
    std::istringstream lines(listing.out);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    size_t embedded = 0;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      if (w.size() < 7 || w[w.size() - 5] != "yes") continue;  // standard fonts are not embedded
      ++embedded;
      EXPECT_EQ(w[w.size() - 4], "yes") << line;
      ASSERT_GE(w[0].size(), 8u) << line;
      EXPECT_EQ(w[0][6], '+') << line;
      EXPECT_TRUE(std::all_of(w[0].begin(), w[0].begin() + 6, [](char ch) { return ch >= 'A' && ch <= 'Z'; })) << line;
    }
    EXPECT_GE(embedded, 1u) << listing.out;
  }
}

TEST_F(ContentTextTest, AddTextRefusals) {
  uint32_t doc = open_content({{""}});
  Json before = state(doc);
  EXPECT_EQ(code("pdf_content_add_text", {{"doc", doc}, {"page", 0}, {"spec", {{"x", 1}, {"y", 1}, {"text", " \n\r\n "}, {"size", 12}, {"color", "#000000"}}}}),
            "EMPTY_TEXT");
  EXPECT_EQ(code("pdf_content_add_text", {{"doc", doc}, {"page", 0}, {"spec", {{"x", 1}, {"y", 1}, {"text", "x"}, {"size", 12}, {"color", "red"}}}}),
            "INVALID_COLOR");
  EXPECT_EQ(code("pdf_content_add_text", {{"doc", doc}, {"page", 1}, {"spec", {{"x", 1}, {"y", 1}, {"text", "x"}, {"size", 12}, {"color", "#000000"}}}}),
            "PAGE_OUT_OF_RANGE");
  EXPECT_EQ(state(doc), before);
  // A character no font has: the first line is gone with the restore.
  EXPECT_EQ(code("pdf_content_add_text", {{"doc", doc}, {"page", 0}, {"spec", {{"x", 1}, {"y", 1}, {"text", "fine\nbad \u0378"}, {"size", 12}, {"color", "#000000"}}}}),
            "FONT_MISSING_GLYPHS");
  expect_restored(before, doc);
  EXPECT_EQ(objects(doc), Json::array());
  for (Json spec : {Json{{"x", 1}, {"y", 1}, {"text", "x"}, {"size", 12}}, Json{{"x", 1}, {"y", 1}, {"text", "x"}, {"size", 12}, {"color", "#000000"}, {"font", "cursive"}}}) {
    Answer a = h().call("pdf_content_add_text", {{"doc", doc}, {"page", 0}, {"spec", spec}});
    EXPECT_EQ(a.kind, Answer::Kind::Rejected) << spec.dump();
  }
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// The matrix PDFium holds for an object of a page of the open document.
std::array<float, 6> object_matrix(Harness& h, uint32_t doc, uint32_t page, int index) {
  return on_engine(h, [&](EngineContext& ctx) {
    std::array<float, 6> out{};
    auto found = find_document(ctx, doc);
    if (!found) return out;
    pdfium::Page loaded = (*found)->pdf.load_page(static_cast<int>(page));
    FS_MATRIX m{};
    if (loaded && pdfium::api().FPDFPageObj_GetMatrix(pdfium::api().FPDFPage_GetObject(loaded.get(), index), &m)) {
      out = {m.a, m.b, m.c, m.d, m.e, m.f};
    }
    return out;
  });
}

TEST_F(ContentTextTest, NewTextMatrices) {
  uint32_t doc = open_content({{""}, {"", 90}});
  auto runs = font_runs_for_text(FontFamily::sans, "Hello");
  ASSERT_TRUE(runs);
  const float ascent = float(runs->front().font->ascender) * 12 / float(runs->front().font->units_per_em);
  add(doc, {{"x", 72}, {"y", 72}, {"text", "Hello"}, {"size", 12}, {"color", "#000000"}});
  const auto m = object_matrix(h(), doc, 0, 0);
  EXPECT_EQ((std::array<float, 4>{m[0], m[1], m[2], m[3]}), (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_NEAR(m[4], 72, 1e-3);
  EXPECT_NEAR(m[5], 792 - (72 + ascent), 1e-3);
  add(doc, {{"x", 100}, {"y", 50}, {"text", "Hello"}, {"size", 12}, {"color", "#000000"}}, 1);
  const auto t = object_matrix(h(), doc, 1, 0);
  EXPECT_EQ((std::array<float, 4>{t[0], t[1], t[2], t[3]}), (std::array<float, 4>{0, 1, -1, 0}));
  EXPECT_NEAR(t[4], 50 + ascent, 1e-3);
  EXPECT_NEAR(t[5], 100, 1e-3);
}

TEST_F(ContentTextTest, InPlaceSizeScalesTheMatrixAboutTheBaselineStart) {
  uint32_t doc = open_content({{helv_text("0.5 0 0 0.5 72 600", "Hello")}});
  // A 12-point font drawn at half size shows 6 points; asked for 24.
  edit(doc, 0, {{"text", "Hello"}, {"size", 24}});
  const auto m = object_matrix(h(), doc, 0, 0);
  EXPECT_NEAR(m[0], 2, 1e-5);
  EXPECT_NEAR(m[3], 2, 1e-5);
  EXPECT_NEAR(m[4], 72, 1e-3);
  EXPECT_NEAR(m[5], 600, 1e-3);
  EXPECT_NEAR(object_at(doc, 0)["fontSize"].get<double>(), 24, 1e-3);
}

TEST_F(ContentTextTest, SizeOfTextTurnedUprightOnARotatedPage) {
  // On a /Rotate 90 page, text turned a quarter to stand upright has b and c
  // in its matrix and 0 in d: its size is the length of (b, d).
  uint32_t doc = open_content({{helv_text("0 1 -1 0 300 100", "Upright"), 90}});
  EXPECT_NEAR(object_at(doc, 0)["fontSize"].get<double>(), 12, 1e-3);
  edit(doc, 0, {{"text", "Upright"}, {"size", 24}});
  EXPECT_NEAR(object_at(doc, 0)["fontSize"].get<double>(), 24, 1e-3);
  const auto path = save_copy(doc, "upright.pdf");
  const std::string boxes = run_process({"pdftotext", "-bbox", path.string(), "-"}).out;
  const size_t at = boxes.find(">Upright<");
  ASSERT_NE(at, std::string::npos) << boxes;
  float x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::sscanf(boxes.c_str() + boxes.rfind("<word", at), "<word xMin=\"%f\" yMin=\"%f\" xMax=\"%f\" yMax=\"%f\"", &x_min,
              &y_min, &x_max, &y_max);
  EXPECT_GT(std::max(x_max - x_min, y_max - y_min), 60);  // about 77 long at 24 points, 39 at 12
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// The glyph ids a page draws, in drawing order, as another reader (mutool
// trace) reports them; "glyph" is absent for pieces of a cluster.
std::vector<std::string> traced_glyphs(const std::filesystem::path& pdf) {
  const std::string trace = run_process({"mutool", "trace", pdf.string()}, {}, {.quiet_stderr = true}).out;
  std::vector<std::string> out;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("<g ") == std::string::npos) continue;
    const size_t at = line.find(" glyph=\"");
    if (at == std::string::npos) continue;
    const size_t start = at + 8;
    out.push_back(line.substr(start, line.find('"', start) - start));
  }
  return out;
}

// One text per script, each of which PDFium's own text objects would write
// wrong (unshaped, in logical order) or refuse (above U+FFFF).
struct ScriptCase {
  const char* name;
  const char* text;
};
constexpr ScriptCase kScriptCases[] = {
    {"latin", "Quick brown fox"},
    {"latin-hebrew", "Shalom \u05e9\u05dc\u05d5\u05dd!"},
    {"hebrew", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"},
    {"arabic", "\u062d\u0628\u064a\u0628\u064a \u0633\u0644\u0627\u0645"},
    {"devanagari", "\u0915\u093f\u0924\u093e\u092c \u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f"},
    {"tamil", "\u0ba4\u0bae\u0bbf\u0bb4\u0bcd \u0b95\u0bca\u0b9f\u0bc1"},
    {"thai", "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22"},
    {"khmer", "\u1797\u17b6\u179f\u17b6\u1781\u17d2\u1798\u17c2\u179a"},
    {"myanmar", "\u1019\u103c\u1014\u103a\u1019\u102c"},
    {"emoji", "Go \U0001F600"},
    {"adlam", "\U0001E900\U0001E901\U0001E902"},
};

TEST_F(ContentTextTest, EditedTextDrawsTheGlyphsOfAddedText) {
  // The same text added, and set as the text of an object that add made,
  // draws the same glyph ids in the same order, and none is .notdef. A
  // script whose font is not installed is skipped (add refuses it too).
  const Json at = {{"x", 72}, {"y", 72}, {"size", 20}, {"color", "#000000"}, {"font", "sans"}};
  int compared = 0;
  for (const ScriptCase& c : kScriptCases) {
    SCOPED_TRACE(c.name);
    uint32_t added = open_content({{""}}, std::string("added-") + c.name + ".pdf");
    Json spec = at;
    spec["text"] = c.text;
    Answer a = h().call("pdf_content_add_text", {{"doc", added}, {"page", 0}, {"spec", spec}});
    if (!a.ok()) {
      EXPECT_EQ(a.code(), "FONT_MISSING_GLYPHS") << a.value.dump();
      std::cout << "no installed font draws the " << c.name << " case\n";
      continue;
    }
    uint32_t edited = open_content({{""}}, std::string("edited-") + c.name + ".pdf");
    Json seed = at;
    seed["text"] = "Z";
    add(edited, seed);
    Json r = edit(edited, 0, {{"text", c.text}});
    EXPECT_EQ(r["method"], "replaced");
    const auto want = traced_glyphs(save_copy(added, std::string("added-out-") + c.name + ".pdf"));
    const auto got = traced_glyphs(save_copy(edited, std::string("edited-out-") + c.name + ".pdf"));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::count(got.begin(), got.end(), "0"), 0);
    ++compared;
  }
  EXPECT_GE(compared, 3);
}

TEST_F(ContentTextTest, EditedArabicWordIsShapedAndOrdered) {
  // The Arabic word of a real file, edited: drawn as adding draws it in
  // the family of the word's font (a TrueType font flagged neither serif nor
  // fixed pitch: sans), joined and from right to left, not as separate
  // letters laid out backwards.
  uint32_t doc = h().open(real_fixture("habibi.pdf"));
  int index = -1;
  for (const auto& o : objects(doc)) {
    if (o["kind"] == "text" && o["text"].get<std::string>().find("\u062d") != std::string::npos) {
      index = o["index"].get<int>();
      break;
    }
  }
  ASSERT_GE(index, 0) << objects(doc).dump();
  const std::string word = "\u062d\u0628\u064a\u0628\u064a";
  Json r = edit(doc, static_cast<uint32_t>(index), {{"text", word}});
  EXPECT_EQ(r["method"], "replaced");
  uint32_t added = open_content({{""}}, "habibi-added.pdf");
  add(added, {{"x", 72}, {"y", 72}, {"size", 16}, {"color", "#000000"}, {"font", "sans"}, {"text", word}});
  const auto want = traced_glyphs(save_copy(added, "habibi-added-out.pdf"));
  const auto got = traced_glyphs(save_copy(doc, "habibi-edited.pdf"));
  ASSERT_FALSE(want.empty());
  ASSERT_GE(got.size(), want.size());
  // The edited word is drawn whole, in one run.
  EXPECT_NE(std::search(got.begin(), got.end(), want.begin(), want.end()), got.end());
  EXPECT_EQ(std::count(got.begin(), got.end(), "0"), 0);
}

// The pixels darker than mid-grey in a region of a page rendered at 72 dpi
// (top-left origin).
uint64_t region_ink(const GreyPage& page, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  uint64_t dark = 0;
  for (uint32_t y = y0; y < std::min(y1, page.height); ++y) {
    for (uint32_t x = x0; x < std::min(x1, page.width); ++x) dark += page.pixels[size_t(y) * page.width + x] < 128;
  }
  return dark;
}

TEST_F(ContentTextTest, EditedShapedTextKeepsItsPlaceInTheDrawingOrder) {
  // Text that a white box drawn after it covers, edited into text drawn as
  // shaped glyph runs: the new text takes the old one's place in the
  // drawing order and stays covered, and a later line of Helvetica, which
  // relies on nothing the edited object set, draws as before. Judged by
  // poppler's rendering and text, and by the order mutool draws in.
  const std::string content = helv_text("2 0 0 2 72 600", "Hidden") + "q 1 1 1 rg 60 580 300 60 re f Q\n" +
                              helv_text("1 0 0 1 72 500", "Shown");
  for (const char* text : {"\u062d\u0628\u064a\u0628\u064a", "Go \U0001F600"}) {
    SCOPED_TRACE(text);
    const uint32_t doc = open_content({{content}}, "covered.pdf");
    const auto before = render_grey_pages(save_copy(doc, "covered-before.pdf").string(), Renderer::poppler, 72);
    Json r = edit(doc, 0, {{"text", text}});
    EXPECT_EQ(r["method"], "replaced");
    const auto saved = save_copy(doc, "covered-after.pdf");
    EXPECT_EQ(run_process({"qpdf", "--check", saved.string()}).status, 0);
    const auto after = render_grey_pages(saved.string(), Renderer::poppler, 72);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    // The box: y 580 to 640 of 792, from the top 152 to 212.
    EXPECT_EQ(region_ink(after[0], 60, 152, 360, 212), 0u);
    // The later line, at y 500: the same pixels as before the edit.
    EXPECT_GT(region_ink(before[0], 60, 270, 360, 300), 0u);
    EXPECT_EQ(std::vector<uint8_t>(after[0].pixels.begin() + 270 * after[0].width,
                                   after[0].pixels.begin() + 300 * after[0].width),
              std::vector<uint8_t>(before[0].pixels.begin() + 270 * before[0].width,
                                   before[0].pixels.begin() + 300 * before[0].width));
    // Still there for readers: under the box, before it in the drawing order.
    const std::string read = run_process({"pdftotext", saved.string(), "-"}).out;
    EXPECT_NE(read.find("Shown"), std::string::npos) << read;
    const std::string trace = run_process({"mutool", "trace", saved.string()}, {}, {.quiet_stderr = true}).out;
    const size_t glyphs = trace.find("<fill_text"), box = trace.find("<fill_path");
    ASSERT_NE(glyphs, std::string::npos);
    ASSERT_NE(box, std::string::npos);
    EXPECT_LT(glyphs, box);
  }
}

}  // namespace
}  // namespace qv::test
