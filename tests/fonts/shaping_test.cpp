// Lines laid out by the bidirectional algorithm and shaped, with the system
// fonts: the runs' visual order, which runs carry their text as marked
// content, the glyphs a subset keeps and what ToUnicode says of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "pdf/fonts/font_cache.h"
#include "pdf/fonts/shaping.h"
#include "pdf/fonts/type0.h"
#include "pdf/model/text.h"

namespace qv {
namespace {

SharedFont shaping_font(const char* file) {
  auto font = load_cached_font(std::string("/usr/share/fonts/truetype/") + file, 0);
  EXPECT_TRUE(font) << file << " is not installed (scripts/setup installs it)";
  return font;
}

TEST(Shaping, RunsInVisualOrderMarkedWhereGlyphsDoNotReadBack) {
  const SharedFont dejavu = shaping_font("dejavu/DejaVuSans.ttf");
  const SharedFont devanagari = shaping_font("noto/NotoSansDevanagari-Regular.ttf");
  ASSERT_TRUE(dejavu && devanagari);
  struct Case {
    std::vector<FontRun> line;
    std::vector<std::string> runs;  // the runs' texts, left to right as drawn
    std::vector<bool> marked;       // whether each carries /ActualText
  };
  const Case cases[] = {
      // A right-to-left paragraph: the Latin word and the number sit left of
      // the Arabic word that comes first (with the space between, which
      // takes the paragraph's direction); readers reorder right-to-left runs
      // themselves, so they carry no marked text.
      {{{"\u062a\u0642\u0631\u064a\u0631 PDF 2024", dejavu}},
       {"PDF 2024", "\u062a\u0642\u0631\u064a\u0631 "},
       {false, false}},
      // A left-to-right paragraph with a Hebrew word in it.
      {{{"ab \u05e9\u05dc\u05d5\u05dd cd", dejavu}}, {"ab ", "\u05e9\u05dc\u05d5\u05dd", " cd"}, {false, false, false}},
      // The vowel sign i is drawn before the consonant it follows.
      {{{"\u0915\u093f", devanagari}}, {"\u0915\u093f"}, {true}},
      // One glyph per character in order reads back as it is.
      {{{"\u0928\u092e", devanagari}}, {"\u0928\u092e"}, {false}},
  };
  for (const Case& c : cases) {
    const auto shaped = shape_font_runs(c.line);
    std::vector<std::string> texts;
    std::vector<bool> marked;
    for (const ShapedRun& run : shaped) {
      texts.push_back(run.text);
      marked.push_back(run.actual_text);
      EXPECT_FALSE(run.glyphs.empty()) << run.text;
    }
    EXPECT_EQ(texts, c.runs) << c.line[0].text;
    EXPECT_EQ(marked, c.marked) << c.line[0].text;
  }
  EXPECT_EQ(actual_text_open("a\u05e9\U0001F600"), "/Span <</ActualText <FEFF006105E9D83DDE00>>> BDC");
}

TEST(Shaping, LigaturesAreKeptAndReadBackAsTheirCharacters) {
  const SharedFont dejavu = shaping_font("dejavu/DejaVuSans.ttf");
  ASSERT_TRUE(dejavu);
  // Lam and alef join into one glyph that no character maps to.
  const std::vector<FontRun> line{{"\u0644\u0627", dejavu}};
  const auto shaped = shape_font_runs(line);
  ASSERT_EQ(shaped.size(), 1u);
  ASSERT_EQ(shaped[0].glyphs.size(), 1u);
  const uint16_t ligature = shaped[0].glyphs[0].glyph;
  const std::vector<char32_t> chars{0x0627, 0x0644};
  const auto extra = shaping_extra_glyphs(dejavu, chars, shaped);
  auto found = std::find_if(extra.begin(), extra.end(), [&](const GlyphText& g) { return g.glyph == ligature; });
  ASSERT_NE(found, extra.end());
  // In visual order, as the glyphs of a right-to-left run are.
  EXPECT_EQ(found->text, U"\u0627\u0644");
  char entry[32];
  std::snprintf(entry, sizeof entry, "<%04X> <06270644>", ligature);
  EXPECT_NE(tounicode_cmap_text(*dejavu, chars, extra).find(entry), std::string::npos);
  // Shown by glyph id; the only adjustment makes up for the width's rounding
  // to thousandths of an em.
  std::snprintf(entry, sizeof entry, "[<%04X>", ligature);
  const std::string shown = shaped_run_operators(shaped[0], 12);
  EXPECT_EQ(shown.rfind(entry, 0), 0u) << shown;
  EXPECT_TRUE(shown.ends_with("] TJ")) << shown;
}

}  // namespace
}  // namespace qv
