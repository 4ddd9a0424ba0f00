// Text appearances: font choice, runs, operators, widths, line breaking and
// the stored Form XObject.

#include <gtest/gtest.h>

#include <filesystem>

#include "fonts/font_builder.h"
#include "fonts/font_fixtures.h"
#include "pdf/fonts/text_appearance.h"
#include "pdf/fonts/type0.h"
#include "pdf/model/filters.h"
#include "pdf/model/model_io.h"
#include "support/test_support.h"

namespace qv {
namespace {

using model::Object;
using test::build_test_font;

// Empty text always takes the fallback, which adds no objects, so the document can be dropped on
// return.
TextFonts appearance_fallback() {
  auto doc = model::new_pdf_object_model();
  return prepare_text_fonts(doc, "");
}

// A fonts root holding the Latin fixture where the first sans font goes and
// the CJK fixture where the Korean one goes.
class AppearanceFonts : public ::testing::Test {
 protected:
  // Runs after the members are built, so the root variable already points at the directory while
  // the fonts are written. They must be in place before a test first prepares fonts.
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "truetype/dejavu");
    std::filesystem::create_directories(dir_ / "truetype/nanum");
    test::write_file(dir_ / "truetype/dejavu/DejaVuSans.ttf", build_test_font(test::latin_spec()));
    test::write_file(dir_ / "truetype/nanum/NanumGothic.ttf", build_test_font(test::cjk_spec(true)));
  }
  test::TempDir dir_;
  // Declared after dir_ because it takes its path from it; members are built in order of
  // declaration and destroyed in reverse.
  test::ScopedEnv root_{kFontsRootVariable, dir_.path().c_str()};
};

// Spaces, control characters, the no-break space and the ideographic space leave nothing to choose
// a font for. The one resource is then the Helvetica entry, and the document must stay without new
// objects.
TEST(TextAppearance, BlankTextsFallBackWithoutTouchingTheDocument) {
  for (const char* text : {"", "   ", "\t\n\x01\x7f", "\u00a0\u3000"}) {
    auto doc = model::new_pdf_object_model();
    TextFonts fonts = prepare_text_fonts(doc, text);
    EXPECT_TRUE(fonts.fallback) << text;
    EXPECT_TRUE(fonts.fonts.empty());
    ASSERT_EQ(fonts.resources.size(), 1u);
    EXPECT_EQ(fonts.resources[0].first, "Helv");
    EXPECT_EQ(fonts.resources[0].second, helvetica_fallback().second);
    EXPECT_TRUE(doc.objects.empty());
  }
}

// Resource names are numbered as fonts are first needed: the Latin letters come first and take
// QVF0, the CJK characters QVF1. Content streams refer to these names, so the resources must list
// them in step with the fonts.
TEST_F(AppearanceFonts, OneFontPerScriptInOrderOfFirstUse) {
  auto doc = model::new_pdf_object_model();
  TextFonts fonts = prepare_text_fonts(doc, "ab \u4e00\u4e01");
  ASSERT_FALSE(fonts.fallback);
  ASSERT_EQ(fonts.fonts.size(), 2u);
  EXPECT_EQ(fonts.fonts[0].name, "QVF0");
  EXPECT_EQ(fonts.fonts[1].name, "QVF1");
  EXPECT_EQ(fonts.fonts[0].font->path, (dir_ / "truetype/dejavu/DejaVuSans.ttf").string());
  EXPECT_EQ(fonts.fonts[1].font->path, (dir_ / "truetype/nanum/NanumGothic.ttf").string());
  ASSERT_EQ(fonts.resources.size(), 2u);
  EXPECT_EQ(fonts.resources[0].first, "QVF0");
  EXPECT_EQ(fonts.resources[0].second, Object::reference(fonts.fonts[0].font_id));
  EXPECT_EQ(fonts.resources[1].second, Object::reference(fonts.fonts[1].font_id));
  // Ten objects for two fonts, all added while preparing; the fallback adds none.
  EXPECT_EQ(doc.objects.size(), 10u);
  // Each font is subset to the characters it covers (the space to both).
  auto base_font = [&](model::ObjectId id) { return doc.get(id)->as_dict()->get("BaseFont")->as_name()->bytes; };
  // The first six characters of BaseFont are the subset tag, computed from the font's characters.
  // The space counts in both sets although only one font will draw it.
  EXPECT_EQ(base_font(fonts.fonts[0].font_id).substr(0, 6), subset_tag(std::vector<char32_t>{U' ', U'a', U'b'}));
  EXPECT_EQ(base_font(fonts.fonts[1].font_id).substr(0, 6),
            subset_tag(std::vector<char32_t>{U' ', U'\u4e00', U'\u4e01'}));

  // Latin alone: one font.
  auto doc2 = model::new_pdf_object_model();
  TextFonts latin = prepare_text_fonts(doc2, "Hello, World");
  ASSERT_EQ(latin.fonts.size(), 1u);
  EXPECT_EQ(latin.fonts[0].name, "QVF0");

  // A character no font has: the fallback.
  auto doc3 = model::new_pdf_object_model();
  // One character without a font sends the whole text to the fallback, even though a is covered.
  // No font objects may be left behind for the a.
  EXPECT_TRUE(prepare_text_fonts(doc3, "a\u0915").fallback);
  EXPECT_TRUE(doc3.objects.empty());
}

TEST_F(AppearanceFonts, WritesRunsPerFont) {
  auto doc = model::new_pdf_object_model();
  // The space, 53 or 0x35, stays in the Latin run because that font covers it. The position is set
  // once; each run changes only the font and goes on where the last Tj ended.
  TextFonts fonts = prepare_text_fonts(doc, "ab \u4e00");
  // Glyph ids of the fixtures: Latin a=1, b=2, space=53; CJK U+4E00=1.
  EXPECT_EQ(write_text_runs(fonts, "ab \u4e00", 2, 10.5f, 12),
            "BT\n2 10.5 Td\n/QVF0 12 Tf\n<000100020035> Tj\n/QVF1 12 Tf\n<0001> Tj\nET");
  auto runs = split_text_runs(fonts, "ab \u4e00");
  ASSERT_EQ(runs.size(), 2u);
  // Runs point into fonts.fonts, so the TextFonts must outlive them and its list must not change
  // meanwhile.
  EXPECT_EQ(runs[0].font, &fonts.fonts[0]);
  EXPECT_EQ(runs[1].font, &fonts.fonts[1]);
  // Text that none of the fonts covers is one run in the first font, glyph 0.
  runs = split_text_runs(fonts, "a\u00e9");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].font, &fonts.fonts[0]);
  // Negative zero is written as a plain 0, and whole numbers lose their decimals.
  EXPECT_EQ(write_text_runs(fonts, "a\u00e9", -0.0f, 12.0f, 9.25f), "BT\n0 12 Td\n/QVF0 9.25 Tf\n<00010000> Tj\nET");
  // Widths follow the fonts' advances (fixture glyph advance 400 + index).
  EXPECT_FLOAT_EQ(measure_text_width(fonts, "ab", 1000), 400.0f + 401.0f);
}

TEST(TextAppearance, FallbackStringsAndWidths) {
  TextFonts fonts = appearance_fallback();
  EXPECT_EQ(write_text_runs(fonts, "Hi", 2, 10.5f, 12), "BT\n2 10.5 Td\n/Helv 12 Tf\n(Hi) Tj\nET");
  // Parentheses and the backslash delimit or escape in a PDF literal string, so each gets a
  // backslash.
  EXPECT_EQ(winansi_literal_string("a(b)c\\"), "(a\\(b\\)c\\\\)");
  // Characters beyond ASCII are written as the octal of their WinAnsi byte: U+00E9 is 0xE9, or
  // 351, and the euro sign is 0x80, or 200. Omega has no WinAnsi byte and becomes a question mark.
  EXPECT_EQ(winansi_literal_string("\u00e9\u20ac\u03a9\u2013\u2014\u2018\u2019\u201c\u201d\u2022\u00a0\u00ff"),
            "(\\351\\200?\\226\\227\\221\\222\\223\\224\\225\\240\\377)");
  // All four characters, the tab included, become question marks. The expected string is split
  // into pieces because two question marks before a parenthesis could be read as a trigraph.
  EXPECT_EQ(winansi_literal_string("\t\x7f\u0085\u4e00"), "(?" "?" "?" "?)");
  // At size 10 the b is 5.2 and the space 2.78, which leaves 12.23 for the A and the 1.
  EXPECT_NEAR(measure_text_width(fonts, "A1 b", 10), 20.21f, 1e-4);
  // A character WinAnsi cannot hold still takes up width, the same 5.2 as a small letter.
  EXPECT_NEAR(measure_text_width(fonts, "\u4e00", 10), 5.2f, 1e-5);
}

// Each character gives four hex digits, its glyph number: z is 26, or 001A, and a character the
// font lacks is 0000. The overload taking the font's bytes and a face index must follow the same
// rule.
TEST(TextAppearance, GlyphHexStrings) {
  auto font = test::latin_font();
  EXPECT_EQ(glyph_hex_string(*font, ""), "<>");
  EXPECT_EQ(glyph_hex_string(*font, "ba\u4e00"), "<000200010000>");
  EXPECT_EQ(glyph_hex_string(font->data, 0, "z"), "<001A>");
}

TEST(TextAppearance, WrapsLines) {
  TextFonts fonts = appearance_fallback();
  using L = std::vector<std::string>;
  // Size 10: every small letter is 5.2 wide, a space 2.78.
  struct Case {
    const char* text;
    float width;
    L lines;
  };
  // Three letters are 15.6 wide and "aaa bbb" is 33.98, so it breaks at 20 but not at 40. A word
  // too wide is split where it begins the text, but after a space it goes whole onto its own line.
  // Leading spaces stay and trailing ones go. CJK characters may break anywhere: two take 10.4 of
  // 11.
  const Case cases[] = {
      {"", 100, {""}},
      {"a\n", 100, {"a", ""}},
      {"a\r\nb", 100, {"a", "b"}},
      {"a\rb\x01\tc", 100, {"a", "b c"}},  // a lone CR ends a line too; controls are dropped
      {"aaa bbb", 20, {"aaa", "bbb"}},
      {"aaa bbb", 40, {"aaa bbb"}},
      {"abcdefgh", 16, {"abc", "def", "gh"}},
      {"ab abcdefgh", 16, {"ab", "abcdefgh"}},
      {"   abcdefghij", 20, {"", "abcdefghij"}},
      {"  ab cd", 100, {"  ab cd"}},
      {"ab   ", 100, {"ab"}},
      {"\u4e00\u4e8c\u4e09\u56db\u4e94", 11, {"\u4e00\u4e8c", "\u4e09\u56db", "\u4e94"}},
      {"ab\u3042cd", 11, {"ab", "\u3042", "cd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_text_lines(fonts, c.text, 10, c.width), c.lines) << c.text;
}

TEST(TextAppearance, StoresAppearanceXObjects) {
  auto doc = model::new_pdf_object_model();
  AppearanceParts parts;
  parts.content = {'0', ' ', 'g'};
  // The width of 0 is deliberate: the box is widened to 0.01 so that it never has an empty side,
  // while the height of 20 stays as given.
  auto id = add_appearance_xobject(parts, doc, 0, 20, {1, 0, 0, 1, 0, 0});
  const model::Stream* s = doc.get(id)->as_stream();
  ASSERT_TRUE(s);
  std::vector<std::string> keys;
  for (const auto& [k, v] : s->dict) keys.push_back(k);
  // The dictionary keeps the order in which keys were set, so this pins the order written. There
  // is no Filter, as three bytes of content are stored as they are.
  EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "FormType", "BBox", "Matrix", "Resources", "QVAP",
                                            "Length"}));
  EXPECT_EQ(*s->dict.get("BBox"), Object(model::Array{{Object::integer(0), Object::integer(0), Object::real(0.01f),
                                                         Object::real(20)}}));
  EXPECT_EQ(*s->dict.get("Matrix"), Object(model::Array{{Object::real(1), Object::real(0), Object::real(0),
                                                           Object::real(1), Object::real(0), Object::real(0)}}));
  // Resources is present even when there is nothing to put in it.
  EXPECT_TRUE(s->dict.get("Resources")->as_dict()->empty());
  EXPECT_EQ(s->dict.get("QVAP")->as_bool(), true);
  EXPECT_EQ(s->content, parts.content);

  // Resources in order, each only when not empty; long content compressed.
  AppearanceParts big;
  // Long and repetitive enough to be stored compressed, unlike the three bytes above.
  big.content.assign(400, ' ');
  extend_dictionary(big, appearance_fallback().resources);
  big.xobject.set("Im0", Object::reference(9, 0));
  auto big_id = add_appearance_xobject(std::move(big), doc, 10, 10, {1, 0, 0, 1, 0, 0});
  const model::Stream* b = doc.get(big_id)->as_stream();
  const auto* res = b->dict.get("Resources")->as_dict();
  std::vector<std::string> res_keys;
  for (const auto& [k, v] : *res) res_keys.push_back(k);
  EXPECT_EQ(res_keys, (std::vector<std::string>{"Font", "XObject"}));
  EXPECT_TRUE(res->get("Font")->as_dict()->has("Helv"));
  EXPECT_TRUE(b->dict.get("Filter")->is_name("FlateDecode"));
  // Length counts the stored, compressed bytes, not the 400 that went in.
  EXPECT_EQ(b->dict.get("Length")->as_integer(), int64_t(b->content.size()));
  EXPECT_EQ(*model::decode_stream(*b), std::vector<uint8_t>(400, ' '));

  // extend_dictionary replaces a present name.
  AppearanceParts p;
  p.font.set("QVF0", Object::integer(1));
  // QVF0 is present and QVF1 is new, so the result has two entries, with the later value under
  // QVF0.
  extend_dictionary(p, {{"QVF0", Object::integer(2)}, {"QVF1", Object::integer(3)}});
  EXPECT_EQ(p.font.get("QVF0")->as_integer(), 2);
  EXPECT_EQ(p.font.size(), 2u);
}

}  // namespace
}  // namespace qv
