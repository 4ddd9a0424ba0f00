// Splitting texts into font runs, measuring them, and choosing system fonts.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "fonts/font_builder.h"
#include "fonts/font_fixtures.h"
#include "pdf/fonts/font_cache.h"
#include "support/test_support.h"

namespace qv {
namespace {

using test::build_test_font;
using test::simple_font_spec;

// (text, font index) pairs of the runs; index into `fonts`.
std::vector<std::pair<std::string, int>> runs_of(const std::vector<SharedFont>& fonts, const std::string& text) {
  auto runs = split_font_runs(fonts, text);
  // A failed split is reported here and the function then returns no pairs, because an ASSERT
  // cannot be used in a function that returns a value.
  EXPECT_TRUE(runs.has_value()) << (runs ? "" : runs.error().message);
  std::vector<std::pair<std::string, int>> out;
  if (!runs) return out;
  for (const auto& run : *runs) {
    // Stays -1 when a run's font is none of those passed in, which no expected list contains.
    int index = -1;
    for (size_t i = 0; i < fonts.size(); ++i) {
      if (fonts[i] == run.font) index = int(i);
    }
    out.emplace_back(run.text, index);
  }
  return out;
}

TEST(FontRuns, WholeTextGoesToTheFirstFontThatCoversIt) {
  auto l = test::latin_font();
  auto k = test::cjk_font();
  auto b = test::both_font();
  using R = std::vector<std::pair<std::string, int>>;
  const std::string text = "abcde \u4e00\u4e01";
  // Both fonts have the space, and it stays with the Latin run before it.
  EXPECT_EQ(runs_of({l, k}, text), (R{{"abcde ", 0}, {"\u4e00\u4e01", 1}}));
  // The third font covers the whole text, so it is preferred to a split over the two fonts listed
  // before it.
  EXPECT_EQ(runs_of({l, k, b}, text), (R{{text, 2}}));
  EXPECT_EQ(runs_of({b, l}, "abc"), (R{{"abc", 0}}));
  // With the order swapped the index is still 0: among fonts that cover everything, the first one
  // listed wins.
  EXPECT_EQ(runs_of({l, b}, "abc"), (R{{"abc", 0}}));
}

TEST(FontRuns, NeutralCharactersStayWithTheRunBefore) {
  auto l = test::latin_font();
  auto k = test::cjk_font();
  auto k_no_comma = test::cjk_font(false);
  using R = std::vector<std::pair<std::string, int>>;
  const std::string text = "a, \u4e00, b";
  // The comma and space after the ideograph stay in the second font, which has both. The letter b
  // is not in it and starts a new run.
  EXPECT_EQ(runs_of({l, k}, text), (R{{"a, ", 0}, {"\u4e00, ", 1}, {"b", 0}}));
  // Here the second font lacks the comma, so the run ends right after the ideograph. The first
  // font takes the comma, and the space then follows the comma and not the ideograph.
  EXPECT_EQ(runs_of({l, k_no_comma}, text), (R{{"a, ", 0}, {"\u4e00", 1}, {", b", 0}}));
}

TEST(FontRuns, EmptyTextMissingGlyphsAndNoFonts) {
  auto l = test::latin_font();
  auto k = test::cjk_font();
  using R = std::vector<std::pair<std::string, int>>;
  // Empty text still gives one run, in the first font, so a caller has a font to work with.
  EXPECT_EQ(runs_of({k, l}, ""), (R{{"", 0}}));
  auto missing = split_font_runs(std::vector<SharedFont>{l, k}, "a\u00e9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "FONT_MISSING_GLYPHS");
  // The message is the missing code point, with at least four hex digits; the emoji below takes
  // five.
  EXPECT_EQ(missing.error().message, "U+00E9");
  missing = split_font_runs(std::vector<SharedFont>{l}, "a\U0001F600b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "U+1F600");
  auto none = split_font_runs(std::vector<SharedFont>{}, "a");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "FONT_UNAVAILABLE");
  EXPECT_EQ(none.error().message, "FONT_UNAVAILABLE");
  // Controls never miss.
  EXPECT_EQ(runs_of({l}, "a\tb\u0085"), (R{{"a\tb\u0085", 0}}));
}

TEST(FontRuns, MeasuresAdvancesOfTheGlyphs) {
  auto spec = simple_font_spec(U"ab");  // advances 400 and 401
  // With the em equal to the font size used below, one font unit is one unit of width, so the sum
  // 400 + 401 can be read off directly.
  spec.units_per_em = 2048;
  auto font = build_loaded_font("m.ttf", 0, build_test_font(spec));
  ASSERT_TRUE(font);
  EXPECT_FLOAT_EQ(measure_run_width(*font, "ab", 2048.0f), 801.0f);
  // A character without a glyph adds nothing; so does a control.
  EXPECT_FLOAT_EQ(measure_run_width(*font, "a?\tb", 2048.0f), 801.0f);
  EXPECT_FLOAT_EQ(measure_run_width(*font, "", 12.0f), 0.0f);
  // 400 units of a 2048-unit em at size 10 are 1.953125.
  EXPECT_FLOAT_EQ(measure_run_width(*font, "a", 10.0f), 10.0f * 400.0f / 2048.0f);
}

TEST(FontRuns, SystemCandidatesFromTheFontsRoot) {
  test::TempDir dir;
  test::ScopedEnv root(kFontsRootVariable, dir.path().c_str());
  // Nothing there yet.
  auto none = font_runs_for_text(FontFamily::sans, "a");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "FONT_UNAVAILABLE");

  // A second folder, because the lookup above may have marked paths under the first one as absent
  // for the whole process. Files added there could stay unseen.
  test::TempDir dir2;
  test::ScopedEnv root2(kFontsRootVariable, dir2.path().c_str());
  std::filesystem::create_directories(dir2 / "truetype/liberation");
  std::filesystem::create_directories(dir2 / "truetype/wqy");
  test::write_file(dir2 / "truetype/liberation/LiberationSans-Regular.ttf", build_test_font(test::latin_spec()));
  // A collection with a single face, so that the candidate with the .ttc ending is loaded as a
  // real collection.
  test::write_file(dir2 / "truetype/wqy/wqy-zenhei.ttc",
                   test::build_test_collection({build_test_font(test::cjk_spec(true))}));
  auto runs = font_runs_for_text(FontFamily::sans, "ab \u4e00");
  ASSERT_TRUE(runs) << runs.error().message;
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0].font->path, (dir2 / "truetype/liberation/LiberationSans-Regular.ttf").string());
  EXPECT_EQ((*runs)[1].font->path, (dir2 / "truetype/wqy/wqy-zenhei.ttc").string());
  // Fonts do exist under this root, so the error names the character and is not FONT_UNAVAILABLE.
  auto missing = font_runs_for_text(FontFamily::sans, "\u0915");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "U+0915");
}

// A face that has a few letters of a script for another script's use (as
// the Grantha face has two Tamil letters) sorts before the script's own
// face, but a word of the script goes whole to the face that has all of it:
// split over two faces, it could not be shaped as one word.
TEST(FontRuns, FallbackTakesTheFaceThatHasTheWholeScript) {
  test::TempDir dir;
  test::ScopedEnv root(kFontsRootVariable, dir.path().c_str());
  std::filesystem::create_directories(dir / "truetype/liberation");
  std::filesystem::create_directories(dir / "truetype/noto");
  test::write_file(dir / "truetype/liberation/LiberationSans-Regular.ttf", build_test_font(test::latin_spec()));
  const std::u32string tamil = U"\u0bb5\u0ba3\u0b95\u0bcd\u0bae";
  // Only the first letter of the word is here. Taking the first face that has each character would
  // put that letter in this face and the rest in the next.
  test::write_file(dir / "truetype/noto/NotoSansGrantha-Regular.ttf", build_test_font(simple_font_spec(U"\u0bb5")));
  test::write_file(dir / "truetype/noto/NotoSansTamil-Regular.ttf", build_test_font(simple_font_spec(tamil)));
  // The word repeats some of the five characters the Tamil face has and uses no others. In the
  // second text no face covers everything, so the choice has to hold within a split as well.
  for (const char* text : {"\u0bb5\u0ba3\u0b95\u0bcd\u0b95\u0bae\u0bcd", "ab \u0bb5\u0ba3\u0b95\u0bcd\u0b95\u0bae\u0bcd ab"}) {
    SCOPED_TRACE(text);
    auto runs = font_runs_for_text(FontFamily::sans, text);
    ASSERT_TRUE(runs) << runs.error().message;
    bool tamil_run = false;
    for (const FontRun& run : *runs) {
      EXPECT_EQ(run.font->path.find("Grantha"), std::string::npos) << run.text;
      // Remembers that the Tamil face was used at all; the check above alone would also pass if
      // the word went to some third face.
      tamil_run = tamil_run || run.font->path.ends_with("NotoSansTamil-Regular.ttf");
    }
    EXPECT_TRUE(tamil_run);
  }
}

}  // namespace
}  // namespace qv
