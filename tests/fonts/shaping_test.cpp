// Lines laid out by the bidirectional algorithm and shaped, with the system
// fonts: the runs' visual order, which runs carry their text as marked
// content, the glyphs a subset keeps and what ToUnicode says of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "pdf/fonts/drawn_line.h"
#include "pdf/fonts/font_cache.h"
#include "pdf/fonts/shaping.h"
#include "pdf/fonts/text_appearance.h"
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

// A ligature stands for the first character typed; the others are laid
// over it as invisible glyphs of a tenth of their width, in the order typed
// (right to left, at its left edge and drawn before it, as the run is drawn
// from left to right): readers by position and by the text page's own
// reversal of right-to-left operations both read it as typed.
TEST(Shaping, LigaturesStandForTheirFirstCharacterWithTheRestLaidOver) {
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
  EXPECT_EQ(found->text, U"\u0644");
  char entry[32];
  std::snprintf(entry, sizeof entry, "<%04X> <0644>", ligature);
  EXPECT_NE(tounicode_cmap_text(*dejavu, chars, extra).find(entry), std::string::npos);
  ASSERT_EQ(shaped[0].drawn.size(), 2u);
  EXPECT_TRUE(shaped[0].drawn[0].invisible);  // the alef
  EXPECT_FLOAT_EQ(shaped[0].drawn[0].width, 0.1f);
  EXPECT_FALSE(shaped[0].drawn[1].invisible);
  EXPECT_EQ(shaped[0].drawn[1].glyph, ligature);
  const std::string shown = shaped_run_operators(shaped[0], 12);
  std::snprintf(entry, sizeof entry, "<%04X>", ligature);
  EXPECT_GT(shown.find(entry), shown.find("0 Tr\n")) << shown;
  EXPECT_NE(shown.find("10 Tz\n3 Tr\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("100 Tz\n0 Tr\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find(entry), std::string::npos) << shown;
}

// Glyphs that are not one for one with the characters (a vowel sign drawn
// before its consonant) are drawn as pieces, shown with codes beyond the
// face's glyphs that map back to them and read as spaces; the characters
// follow invisibly in the order typed, and the run carries /ActualText.
TEST(Shaping, ReorderedGlyphsAreDrawnAsPiecesWithTheTextLaidOver) {
  const SharedFont devanagari = shaping_font("noto/NotoSansDevanagari-Regular.ttf");
  ASSERT_TRUE(devanagari);
  const std::vector<FontRun> line{{"\u0915\u093f", devanagari}};
  const auto shaped = shape_font_runs(line);
  ASSERT_EQ(shaped.size(), 1u);
  EXPECT_TRUE(shaped[0].actual_text);
  std::vector<char32_t> typed;
  size_t pieces = 0;
  for (const DrawnGlyph& g : shaped[0].drawn) {
    pieces += g.piece;
    if (g.invisible) typed.push_back(g.glyph);
  }
  EXPECT_EQ(pieces, shaped[0].glyphs.size());
  auto face = open_font_face(devanagari->data, devanagari->face_index);
  ASSERT_TRUE(face);
  EXPECT_EQ(typed, (std::vector<char32_t>{*face->glyph_index(0x0915), *face->glyph_index(0x093F)}));
  const std::vector<char32_t> chars{0x0915, 0x093F};
  const auto extra = shaping_extra_glyphs(devanagari, chars, shaped);
  const uint16_t first_piece = shaped[0].drawn.front().glyph;
  auto code = piece_code(*devanagari, first_piece);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, face->number_of_glyphs() + first_piece);
  char entry[32];
  std::snprintf(entry, sizeof entry, "<%04X> <0020>", *code);
  EXPECT_NE(tounicode_cmap_text(*devanagari, chars, extra).find(entry), std::string::npos);
  std::snprintf(entry, sizeof entry, "<%04X", *code);
  EXPECT_NE(shaped_run_operators(shaped[0], 12).find(entry), std::string::npos);
}

// The one line every writer draws: shaped only where the line needs it (or
// the writer asks), each run's advance adding up to the line's width, and
// the faces' uses holding the characters of every run and the shaped runs
// of the shaped lines only.
TEST(Shaping, DrawnLinesShapeWhereNeededAndAddUp) {
  const SharedFont dejavu = shaping_font("dejavu/DejaVuSans.ttf");
  ASSERT_TRUE(dejavu);
  struct Case {
    const char* text;
    Shaping shaping;
    bool shaped;
  };
  const Case cases[] = {
      {"Plain text", Shaping::when_needed, false},
      {"Plain text", Shaping::always, true},
      {"\u062a\u0642\u0631\u064a\u0631 PDF", Shaping::when_needed, true},
  };
  FaceUses uses;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DrawnLine line({FontRun{c.text, dejavu}}, c.shaping);
    EXPECT_EQ(!line.shaped().empty(), c.shaped);
    const std::vector<DrawnRun> drawn = line.drawn(12);
    ASSERT_FALSE(drawn.empty());
    float sum = 0;
    for (const DrawnRun& run : drawn) sum += run.advance;
    EXPECT_NEAR(sum, line.width(12), 1e-3f);
    if (c.shaped) {
      EXPECT_NE(drawn[0].operators.find("TJ"), std::string::npos);
    } else {
      ASSERT_EQ(drawn.size(), 1u);
      EXPECT_EQ(drawn[0].operators, glyph_hex_string(*dejavu, c.text) + " Tj");
      EXPECT_FLOAT_EQ(line.width(12), measure_run_width(*dejavu, c.text, 12));
    }
    if (c.shaping == Shaping::when_needed) uses.add(line);
  }
  ASSERT_EQ(uses.uses().size(), 1u);
  const FaceUses::Use& use = uses.uses().begin()->second;
  EXPECT_TRUE(use.chars.contains(U'P') && use.chars.contains(U'\u062a'));
  EXPECT_EQ(use.shaped.size(), cases[2].shaped ? DrawnLine({FontRun{cases[2].text, dejavu}}).shaped().size() : 0u);
}

}  // namespace
}  // namespace qv
