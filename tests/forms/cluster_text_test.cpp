// Field text in scripts whose characters are clusters of code points, or
// that run right to left. Comb fields: one grapheme cluster per cell,
// shaped as a unit, the cells in visual order, and a value with more
// clusters than cells refused. Multiline fields: lines end between words
// of Thai and Khmer too. Judged on the saved file with mupdf (mutool draw
// -F stext: the characters and where each is drawn; mutool trace: no
// .notdef), poppler (pdftotext: the lines as typed) and HarfBuzz (hb-shape:
// no dotted circle or .notdef for any cell's text).

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "base/unicode.h"
#include "forms/form_fixture.h"
#include "pdf/forms/fields.h"
#include "pdf/forms/set_value.h"
#include "pdf/model/content_writer.h"
#include "pdf/model/model_io.h"
#include "pdf/model/text.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv::test {
namespace {

// A glyph mupdf found: its characters and the left edge of its box.
struct StextChar {
  std::string c;
  double x = 0;
};

// The characters of the page with their left edges, in the order mupdf
// reads them.
std::vector<StextChar> stext_chars(const std::filesystem::path& pdf) {
  const std::string xml = run_command("mutool draw -q -F stext -o - '" + pdf.string() + "' 2>/dev/null").output;
  std::vector<StextChar> out;
  static const std::regex char_re(R"re(<char quad="([-0-9.]+) [^"]*"[^>]*? c="([^"]*)")re");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), char_re); it != std::sregex_iterator(); ++it) {
    // mupdf writes characters outside ASCII as "&#xHHHH;".
    std::string c = (*it)[2].str();
    if (c.starts_with("&#x")) {
      std::string utf8;
      model::append_utf8(utf8, static_cast<char32_t>(std::stoul(c.substr(3), nullptr, 16)));
      c = utf8;
    }
    out.push_back(StextChar{c, std::stod((*it)[1].str())});
  }
  return out;
}

struct CombCase {
  const char* name;
  const char* value;
  int max_len;
  // The clusters from the left cell to the right one.
  std::vector<const char*> cells;
  const char* font;  // the face the cells are drawn with
};

// The box is 200 wide, so each cell is 200 / MaxLen wide.
const CombCase kCombCases[] = {
    // न म स्ते: the virama and the vowel sign stay on their consonants.
    {"devanagari", "\u0928\u092e\u0938\u094d\u0924\u0947", 4, {"\u0928", "\u092e", "\u0938\u094d\u0924\u0947"},
     "truetype/noto/NotoSansDevanagari-Regular.ttf"},
    // ស្ត: a consonant with its subscript is one cell, not an empty box.
    {"khmer", "\u179f\u17d2\u178f\u17b8\u1780", 3, {"\u179f\u17d2\u178f\u17b8", "\u1780"},
     "truetype/noto/NotoSansKhmer-Regular.ttf"},
    // ကမ္ဘာ: the stacked consonant and the spacing vowel sign aa on one cell.
    {"myanmar", "\u1000\u1019\u1039\u1018\u102c", 2, {"\u1000", "\u1019\u1039\u1018\u102c"},
     "truetype/noto/NotoSansMyanmar-Regular.ttf"},
    {"hebrew", "\u05e9\u05dc\u05d5\u05dd", 5, {"\u05dd", "\u05d5", "\u05dc", "\u05e9"},
     "truetype/noto/NotoSansHebrew-Regular.ttf"},
    // Digits inside a right-to-left value keep their own order.
    {"arabic_digits", "\u0631\u0642\u0645 12", 8, {"1", "2", " ", "\u0645", "\u0642", "\u0631"},
     "truetype/noto/NotoSansArabic-Regular.ttf"},
    // Four code points, two clusters: fits two cells whole.
    {"thai", "\u0e01\u0e48\u0e32\u0e19", 3, {"\u0e01\u0e48", "\u0e32", "\u0e19"},
     "truetype/noto/NotoSansThai-Regular.ttf"},
};

TEST(CombField, OneClusterPerCellInVisualOrder) {
  TempDir dir;
  for (const CombCase& c : kCombCases) {
    SCOPED_TRACE(c.name);
    FormSpec spec;
    spec.objects = {kState, "<< /Subtype /Widget /Rect [100 100 300 130] /FT /Tx /Ff 16777216 /MaxLen " +
                                std::to_string(c.max_len) + " /T (c) /DA (/Helv 12 Tf 0 g) >>"};
    spec.pages = {{2}};
    spec.fields = std::vector<int>{2};
    auto m = form_model(spec);
    auto set = set_form_field_in_model(m, body_id(2), {.value = c.value});
    ASSERT_TRUE(set) << set.error().code;
    auto bytes = model::write_object_model(m);
    ASSERT_TRUE(bytes);
    const auto path = dir.path() / (std::string(c.name) + ".pdf");
    write_file(path, *bytes);
    ASSERT_EQ(run_process({"qpdf", "--check", path.string()}).status, 0);
    // No glyph drawn is .notdef (glyph 0).
    const std::string trace = run_command("mutool trace '" + path.string() + "' 2>/dev/null").output;
    EXPECT_NE(trace.find("<g unicode="), std::string::npos);
    EXPECT_EQ(trace.find(" glyph=\"0\""), std::string::npos) << trace;

    // Each cell's text in the cell mupdf finds it in, read left to right.
    const double cell = 200.0 / c.max_len;
    std::vector<std::string> found(c.max_len);
    for (const StextChar& ch : stext_chars(path)) {
      const int k = static_cast<int>((ch.x - 100 + 0.5) / cell);
      ASSERT_GE(k, 0) << ch.c;
      ASSERT_LT(k, c.max_len) << ch.c;
      found[k] += ch.c;
    }
    for (size_t k = 0; k < c.cells.size(); ++k) {
      std::u32string want = model::decode_utf8(c.cells[k]), got = model::decode_utf8(found[k]);
      // mupdf reads a cluster's glyphs in the order they are drawn.
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      std::erase(want, U' ');
      std::erase(got, U' ');
      std::erase(got, U'\uFFFD');  // a glyph of the cluster with no character of its own
      EXPECT_EQ(got, want) << "cell " << k << ": " << found[k];
      const std::string glyphs = run_process({"hb-shape", "--no-positions", "--no-clusters",
                                              "--font-file=/usr/share/fonts/" + std::string(c.font),
                                              "--text=" + std::string(c.cells[k])})
                                     .out;
      EXPECT_EQ(glyphs.find("25CC"), std::string::npos) << glyphs;
      EXPECT_EQ(glyphs.find(".notdef"), std::string::npos) << glyphs;
    }
    for (size_t k = c.cells.size(); k < found.size(); ++k) EXPECT_EQ(found[k], "") << "cell " << k;
  }
}

// More clusters than cells is refused and the value kept; clusters, not
// code points, are what is counted.
TEST(CombField, ValueLongerThanTheCombIsRefused) {
  struct Case {
    const char* value;
    int max_len;
    bool ok;
  } cases[] = {
      {"\u0e01\u0e48\u0e32\u0e19", 2, false},  // three clusters: the tone mark is never cut off
      {"\u0e01\u0e48\u0e32", 2, true},         // three code points, two clusters
      {"abcdef", 5, false},
      {"abcde", 5, true},
      {"\u0928\u092e\u0938\u094d\u0924\u0947", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    FormSpec spec;
    spec.objects = {kState, "<< /Subtype /Widget /Rect [0 0 100 20] /FT /Tx /Ff 16777216 /MaxLen " +
                                std::to_string(c.max_len) + " /T (c) /V (old) >>"};
    spec.pages = {{2}};
    spec.fields = std::vector<int>{2};
    auto m = form_model(spec);
    auto set = set_form_field_in_model(m, body_id(2), {.value = c.value});
    const model::Object* v = dict_of(m, body_id(2)).get("V");
    ASSERT_TRUE(v && v->as_string());
    if (c.ok) {
      ASSERT_TRUE(set) << set.error().code;
      EXPECT_EQ(v->as_string()->bytes, model::pdf_text_string(c.value).as_string()->bytes);
      continue;
    }
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().code, "INVALID_FIELD_VALUE");
    EXPECT_EQ(set.error().message, "The value has " + std::to_string(c.max_len + 1) +
                                       " characters, but the comb field has only " + std::to_string(c.max_len) +
                                       " cells.");
    EXPECT_EQ(v->as_string()->bytes, "old");
  }
}

// A multiline field of Thai and of Khmer, no spaces between the words:
// every line poppler reads ends where ICU's dictionary allows a break, and
// together they give the value as typed.
TEST(MultilineField, ThaiAndKhmerLinesEndBetweenWords) {
  TempDir dir;
  const char* values[] = {
      "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e40\u0e1b\u0e47\u0e19\u0e20\u0e32\u0e29\u0e32\u0e17\u0e35"
      "\u0e48\u0e2a\u0e27\u0e22\u0e07\u0e32\u0e21\u0e21\u0e32\u0e01\u0e41\u0e25\u0e30\u0e21\u0e35\u0e1b\u0e23"
      "\u0e30\u0e27\u0e31\u0e15\u0e34\u0e28\u0e32\u0e2a\u0e15\u0e23\u0e4c\u0e22\u0e32\u0e27\u0e19\u0e32\u0e19",
      "\u1797\u17b6\u179f\u17b6\u1781\u17d2\u1798\u17c2\u179a\u1782\u17ba\u1787\u17b6\u1797\u17b6\u179f\u17b6"
      "\u1795\u17d2\u179b\u17bc\u179c\u1780\u17b6\u179a\u1793\u17c3\u1794\u17d2\u179a\u1791\u17c1\u179f"
      "\u1780\u1798\u17d2\u1796\u17bb\u1787\u17b6",
  };
  for (const char* value : values) {
    SCOPED_TRACE(value);
    FormSpec spec;
    spec.objects = {kState,
                    "<< /Subtype /Widget /Rect [100 100 200 300] /FT /Tx /Ff 4096 /T (m) /DA (/Helv 12 Tf 0 g) >>"};
    spec.pages = {{2}};
    spec.fields = std::vector<int>{2};
    auto m = form_model(spec);
    auto set = set_form_field_in_model(m, body_id(2), {.value = value});
    ASSERT_TRUE(set) << set.error().code;
    auto bytes = model::write_object_model(m);
    ASSERT_TRUE(bytes);
    const auto path = dir.path() / "multiline.pdf";
    write_file(path, *bytes);
    const std::string trace = run_command("mutool trace '" + path.string() + "' 2>/dev/null").output;
    EXPECT_EQ(trace.find(" glyph=\"0\""), std::string::npos) << trace;

    std::vector<std::u32string> lines;
    std::istringstream in(run_command("pdftotext -enc UTF-8 '" + path.string() + "' -").output);
    for (std::string line; std::getline(in, line);) {
      std::u32string text = model::decode_utf8(line);
      std::erase_if(text, [](char32_t c) { return c == U'\f' || model::is_unicode_space(c); });
      if (!text.empty()) lines.push_back(text);
    }
    ASSERT_GE(lines.size(), 2u);
    const std::u32string typed = model::decode_utf8(value);
    const std::vector<size_t> allowed = line_break_positions(typed);
    std::u32string joined;
    for (const auto& line : lines) {
      joined += line;
      EXPECT_TRUE(std::binary_search(allowed.begin(), allowed.end(), joined.size()))
          << "a line ends inside a word: " << to_utf8(line);
    }
    EXPECT_EQ(joined, typed);
  }
}

}  // namespace
}  // namespace qv::test
