// Loading system fonts: candidates, permissions, names, metrics, the cache.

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

using test::ScopedEnv;

// Keeps the order of the candidates, which is the order of preference the tests check.
std::vector<std::string> candidate_paths(FontFamily family) {
  std::vector<std::string> out;
  for (const auto& c : font_candidates(family)) out.push_back(c.path);
  return out;
}

TEST(FontCandidates, WindowsLayoutUnderWindir) {
  // The fonts root takes precedence over WINDIR, so a value left in the caller's environment would
  // hide the layout under test.
  ScopedEnv root(kFontsRootVariable, nullptr);
  ScopedEnv windir("WINDIR", "/w");
  auto serif = candidate_paths(FontFamily::serif);
  // Stops the test here if the list is short, since the lines below index it up to 2.
  ASSERT_GE(serif.size(), 3u);
  EXPECT_EQ(serif[0], "/w/Fonts/times.ttf");
  EXPECT_EQ(serif[1], "/w/Fonts/batang.ttc");
  EXPECT_EQ(serif[2], "/w/Fonts/segoeui.ttf");
  EXPECT_EQ(candidate_paths(FontFamily::sans),
            (std::vector<std::string>{"/w/Fonts/segoeui.ttf", "/w/Fonts/arial.ttf", "/w/Fonts/malgun.ttf",
                                      "/w/Fonts/YuGothR.ttc", "/w/Fonts/msyh.ttc", "/w/Fonts/Nirmala.ttc",
                                      "/w/Fonts/Nirmala.ttf", "/w/Fonts/LeelawUI.ttf", "/w/Fonts/tahoma.ttf", "/w/Fonts/gulim.ttc",
                                      "/w/Fonts/msgothic.ttc"}));
  EXPECT_EQ(candidate_paths(FontFamily::mono)[0], "/w/Fonts/consola.ttf");
  // Used unchanged, even when empty.
  ScopedEnv empty("WINDIR", "");
  // An empty WINDIR still selects the Windows layout: the prefix is just empty, so the path starts
  // at "/Fonts". When the test ends, this override is undone first and puts "/w" back, then the
  // outer one restores the original value.
  EXPECT_EQ(candidate_paths(FontFamily::mono)[0], "/Fonts/consola.ttf");
}

TEST(FontCandidates, SystemFontsWhenNothingIsSet) {
  // Both variables have to be cleared to reach the built-in system directories; either one alone
  // would redirect the list.
  ScopedEnv root(kFontsRootVariable, nullptr);
  ScopedEnv windir("WINDIR", nullptr);
  auto sans = candidate_paths(FontFamily::sans);
  EXPECT_EQ(sans, (std::vector<std::string>{
                      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                      "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                      "/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
                      "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
                      "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
                      "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
                      "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
                      "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
                      "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
                      "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
                  }));
  auto serif = candidate_paths(FontFamily::serif);
  EXPECT_EQ(serif[0], "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf");
  EXPECT_EQ(serif[1], "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
  EXPECT_EQ(serif[2], "/usr/share/fonts/truetype/nanum/NanumMyeongjo.ttf");
  // After its three own faces the serif list goes on with the sans list, so a character that no
  // serif face has can still be found.
  EXPECT_EQ(serif[3], sans[0]);
  EXPECT_EQ(candidate_paths(FontFamily::mono)[0], "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  // A WINDIR that is not valid UTF-8 counts as unset.
  ScopedEnv bad("WINDIR", "/w\xff");
  EXPECT_EQ(candidate_paths(FontFamily::sans), sans);
}

TEST(FontCandidates, OwnRootReplacesTheSystemRoot) {
  ScopedEnv root(kFontsRootVariable, "/fixtures");
  ScopedEnv windir("WINDIR", "/w");
  // WINDIR is set too, and loses: the own root stands in for /usr/share/fonts and keeps the layout
  // below it.
  EXPECT_EQ(candidate_paths(FontFamily::mono)[0], "/fixtures/truetype/dejavu/DejaVuSansMono.ttf");
}

TEST(FontLoading, EmbeddingPermissions) {
  struct Case {
    uint16_t version;
    uint16_t fs_type;
    size_t length;
    bool accepted;
  };
  // Bit 0x0002 forbids embedding unless a milder bit is set with it: 0x0006 adds 0x0004 and 0x000A
  // adds 0x0008, and both pass. The no-subsetting bit 0x0100 counts from version 2 on, so the same
  // value passes in version 1. Bitmap-only embedding, 0x0200, is refused in version 4. In the last
  // row the table ends at byte 8, just where fsType would start, so its 0x0002 is never seen.
  const Case cases[] = {
      {1, 0x0002, 96, false}, {1, 0x0006, 96, true},  {4, 0x000A, 96, true},  {2, 0x0100, 96, false},
      {1, 0x0100, 96, true},  {3, 0x0002, 96, false}, {0, 0x0001, 96, false}, {2, 0x0008, 96, true},
      {4, 0x0200, 96, false}, {4, 0x0000, 96, true},  {2, 0x0002, 8, true},  // too short for fsType: 0
  };
  for (const auto& c : cases) {
    auto spec = simple_font_spec(U"A");
    spec.os2->version = c.version;
    spec.os2->fs_type = c.fs_type;
    spec.os2->length = c.length;
    auto font = build_loaded_font("x.ttf", 0, build_test_font(spec));
    EXPECT_EQ(font != nullptr, c.accepted) << c.version << " " << std::hex << c.fs_type;
  }
  auto spec = simple_font_spec(U"A");
  // A font with no OS/2 table states no restriction, so it is accepted.
  spec.os2.reset();
  EXPECT_TRUE(build_loaded_font("x.ttf", 0, build_test_font(spec)));
}

TEST(FontLoading, RefusesFacesWithoutTrueTypeOutlines) {
  // Each table is left out alone, so that a check for only one of the two could not pass the test.
  for (const char* missing : {"glyf", "loca"}) {
    auto spec = simple_font_spec(U"A");
    spec.omit_tables = {missing};
    EXPECT_FALSE(build_loaded_font("x.ttf", 0, build_test_font(spec))) << missing;
  }
  auto font = build_test_font(simple_font_spec(U"A"));
  // 100 bytes hold the 12-byte header and at most five whole 16-byte directory entries, so the
  // table data is cut off.
  EXPECT_FALSE(build_loaded_font("x.ttf", 0, std::vector<uint8_t>(font.begin(), font.begin() + 100)));
}

TEST(FontLoading, PostScriptName) {
  auto name_of = [](std::vector<test::TestNameRecord> records) {
    auto spec = simple_font_spec(U"A");
    spec.names = std::move(records);
    auto font = build_loaded_font("x.ttf", 0, build_test_font(spec));
    // The marker keeps a refused font apart from an accepted one whose name is empty, which the
    // last case below expects.
    return font ? font->postscript_name : std::string("<refused>");
  };
  // The dot and the space are dropped and the hyphen stays; nothing is put in place of a dropped
  // character.
  EXPECT_EQ(name_of({test::windows_name(6, "Foo-Bar.Regular 2")}), "Foo-BarRegular2");
  // The record with name id 1 is passed over although it comes first; among those with id 6 the
  // first one wins.
  EXPECT_EQ(name_of({test::windows_name(1, "Family"), test::windows_name(6, "First"), test::windows_name(6, "Second")}),
            "First");
  // Macintosh records alone give the product's own name.
  EXPECT_EQ(name_of({{1, 0, 0, 6, {'M', 'a', 'c'}}}), "QuorvaneFont");
  EXPECT_EQ(name_of({}), "QuorvaneFont");
  // A name that keeps no allowed character is empty.
  EXPECT_EQ(name_of({test::windows_name(6, ". .")}), "");
}

TEST(FontLoading, Metrics) {
  struct Case {
    uint16_t version;
    uint16_t fs_selection;
    int16_t hhea_ascender, hhea_descender;
    int16_t typo_ascender, typo_descender;
    uint16_t win_ascent, win_descent;
    size_t length;
    int16_t ascender, descender, cap_height;
  };
  // Columns: OS/2 version and fsSelection, the hhea, typo and win pairs, the OS/2 table length,
  // then the expected ascender, descender and cap height. The win descent is a positive distance
  // below the baseline, so 250 is expected back as -250. Length 88 ends the table just where the
  // cap height would start, so version 2 alone is not enough to have one.
  const Case cases[] = {
      // hhea by default; cap height from OS/2 version 2 and later.
      {4, 0, 800, -200, 700, -300, 900, 250, 96, 800, -200, 650},
      // USE_TYPO_METRICS in version 4.
      {4, 0x80, 800, -200, 700, -300, 900, 250, 96, 700, -300, 650},
      // ... but not before version 4.
      {3, 0x80, 800, -200, 700, -300, 900, 250, 96, 800, -200, 650},
      // hhea zero: typo, then win.
      {4, 0, 0, 0, 700, -300, 900, 250, 96, 700, -300, 650},
      {4, 0, 0, 0, 0, 0, 900, 250, 96, 900, -250, 650},
      // No cap height before version 2, or in a short table: the ascender.
      {1, 0, 800, -200, 0, 0, 0, 0, 96, 800, -200, 800},
      {2, 0, 800, -200, 0, 0, 0, 0, 88, 800, -200, 800},
  };
  for (const auto& c : cases) {
    auto spec = simple_font_spec(U"A");
    spec.ascender = c.hhea_ascender;
    spec.descender = c.hhea_descender;
    spec.os2->version = c.version;
    spec.os2->fs_selection = c.fs_selection;
    spec.os2->typo_ascender = c.typo_ascender;
    spec.os2->typo_descender = c.typo_descender;
    spec.os2->win_ascent = c.win_ascent;
    spec.os2->win_descent = c.win_descent;
    // The same in every row, so an expected 650 means the field was read and 800 means the
    // ascender took its place.
    spec.os2->cap_height = 650;
    spec.os2->length = c.length;
    auto font = build_loaded_font("x.ttf", 0, build_test_font(spec));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->ascender, c.ascender) << c.version;
    EXPECT_EQ(font->descender, c.descender) << c.version;
    EXPECT_EQ(font->cap_height, c.cap_height) << c.version;
  }
  auto spec = simple_font_spec(U"A");
  // Only the em size changes: the box below still has the spec's default numbers, which shows that
  // metrics are kept in font units and not scaled to 1000.
  spec.units_per_em = 2048;
  auto font = build_loaded_font("x.ttf", 0, build_test_font(spec));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->units_per_em, 2048);
  EXPECT_EQ(font->bbox, (std::array<int16_t, 4>{0, -200, 1000, 800}));
}

TEST(FontCache, LoadsOnceAndRemembersAbsence) {
  test::TempDir dir;
  const std::string path = (dir / "a.ttf").string();
  // This failed attempt must come before the file is written, since it is what makes the cache
  // remember the path as absent.
  EXPECT_FALSE(load_cached_font(path, 0));
  test::write_file(dir / "a.ttf", build_test_font(simple_font_spec(U"A")));
  // Added after a failed attempt: still absent for this process.
  EXPECT_FALSE(load_cached_font(path, 0));

  // A new path is needed, because a.ttf stays absent for the rest of the process.
  const std::string good = (dir / "b.ttf").string();
  test::write_file(dir / "b.ttf", build_test_font(simple_font_spec(U"AB")));
  auto first = load_cached_font(good, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, good);
  std::filesystem::remove(dir / "b.ttf");
  // Deleted after loading: served from memory.
  auto again = load_cached_font(good, 0);
  // Compares the handles, so a second copy with equal contents would not pass.
  EXPECT_EQ(again, first);
  EXPECT_TRUE(font_covers_char(*again, U'B'));
  // The file is gone by now, so a font here could come only from the entry for face 0. The face
  // index has to be part of what the cache looks up.
  EXPECT_FALSE(load_cached_font(good, 1));
  EXPECT_FALSE(load_cached_font(dir.path().string(), 0));  // a folder
}

TEST(FontCoverage, ControlsAreAlwaysCovered) {
  auto font = build_loaded_font("x.ttf", 0, build_test_font(simple_font_spec(U"A")));
  ASSERT_TRUE(font);
  // The font has only the letter A, so these pass by the rule for controls and not through the
  // cmap. The values include the ends of the ranges, 0x1F and 0x9F; space and U+00A0, the next
  // code points after them, need a glyph and are missing below.
  for (char32_t c : {U'\0', U'\t', U'\n', U'\x1f', U'\x7f', U'\x85', U'\x9f'}) EXPECT_TRUE(font_covers_char(*font, c));
  EXPECT_TRUE(font_covers_char(*font, U'A'));
  EXPECT_FALSE(font_covers_char(*font, U' '));
  EXPECT_FALSE(font_covers_char(*font, U'\xa0'));
}

}  // namespace
}  // namespace qv
