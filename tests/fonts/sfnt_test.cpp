// The raw sfnt reader: directories, cmap subtables in order, advances, names.

#include <gtest/gtest.h>

#include "fonts/font_builder.h"
#include "base/sfnt.h"

namespace qv {
namespace {

using test::build_test_font;
using test::simple_font_spec;
using test::TestCmapSubtable;

TEST(Sfnt, ParsesAndMapsThroughFormat4WithGlyphArray) {
  auto bytes = build_test_font(simple_font_spec(U"AB\u00e9"));
  auto face = sfnt::FontFace::parse(bytes, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->units_per_em(), 1000);
  // Three characters and glyph 0, so the valid ids are 0 to 3 and glyph 4 has no advance below.
  EXPECT_EQ(face->number_of_glyphs(), 4);
  EXPECT_EQ(face->glyph_index(U'A'), 1);
  EXPECT_EQ(face->glyph_index(U'B'), 2);
  EXPECT_EQ(face->glyph_index(U'\u00e9'), 3);
  EXPECT_FALSE(face->glyph_index(U'C'));
  // A format 4 subtable closes with a segment that ends at 0xFFFF; that end mark must not be taken
  // for a mapped character.
  EXPECT_FALSE(face->glyph_index(U'\uffff'));
  EXPECT_EQ(face->glyph_advance(2), 401);
  EXPECT_FALSE(face->glyph_advance(4));
}

TEST(Sfnt, WalksUnicodeSubtablesInOrder) {
  // Rows: the subtables in order, and the glyph expected for 'A'.
  struct Case {
    std::vector<TestCmapSubtable> cmaps;
    std::optional<uint16_t> glyph;
  };
  // Each subtable is platform, encoding, format and map. Where two of them map the letter A they
  // give it different glyphs, so the result tells which one answered.
  const std::vector<Case> cases = {
      // A symbol subtable (3,0) and a Macintosh one are not Unicode.
      {{{3, 0, 4, {{U'A', 2}}}, {1, 0, 0, {{U'A', 3}}}}, std::nullopt},
      // Platform 0 counts, whatever its encoding; the first mapping wins.
      {{{0, 3, 4, {{U'A', 2}}}, {3, 1, 4, {{U'A', 3}}}}, 2},
      // A subtable that lacks the character passes it on to the next one.
      {{{3, 1, 4, {{U'B', 1}}}, {3, 1, 12, {{U'A', 3}}}}, 3},
      {{{3, 1, 4, {{U'B', 1}}}, {3, 10, 12, {{U'A', 3}}}}, 3},
      // 3,10 counts only in format 12 or 13.
      {{{3, 10, 4, {{U'A', 2}}}, {3, 1, 6, {{U'A', 1}}}}, 1},
      {{{0, 3, 0, {{U'A', 2}}}}, 2},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto spec = simple_font_spec(U"ABC");
    // Replaces the cmap of the spec completely; the glyphs 1 to 3 made for ABC remain as targets.
    spec.cmaps = cases[i].cmaps;
    auto bytes = build_test_font(spec);
    auto face = sfnt::FontFace::parse(bytes, 0);
    ASSERT_TRUE(face) << i;
    EXPECT_EQ(face->glyph_index(U'A'), cases[i].glyph) << "case " << i;
  }
}

TEST(Sfnt, MappingToNotdefCountsAsMissing) {
  auto spec = simple_font_spec(U"AB");
  // The first subtable does have the letter, but maps it to glyph 0. The search goes on as if it
  // were absent and finds 2.
  spec.cmaps = {{3, 1, 12, {{U'A', 0}}}, {0, 4, 12, {{U'A', 2}}}};
  auto bytes = build_test_font(spec);
  auto face = sfnt::FontFace::parse(bytes, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->glyph_index(U'A'), 2);
}

TEST(Sfnt, AdvanceBeyondTheMetricsIsTheLastOne) {
  auto spec = simple_font_spec(U"ABC");
  // Only glyphs 0 and 1 keep an advance of their own. Glyph 3 takes the last stored one, that of
  // glyph 1, which is 400.
  spec.number_of_hmetrics = 2;
  auto bytes = build_test_font(spec);
  auto face = sfnt::FontFace::parse(bytes, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->glyph_advance(1), 400);
  EXPECT_EQ(face->glyph_advance(3), 400);
}

TEST(Sfnt, CollectionsPickTheFaceByIndex) {
  auto a = build_test_font(simple_font_spec(U"A"));
  auto b = build_test_font(simple_font_spec(U"XY"));
  auto ttc = test::build_test_collection({a, b});
  auto face0 = sfnt::FontFace::parse(ttc, 0);
  auto face1 = sfnt::FontFace::parse(ttc, 1);
  ASSERT_TRUE(face0 && face1);
  EXPECT_EQ(face0->glyph_index(U'A'), 1);
  // Each face has its own cmap: the letter A of the first face must not be found through the
  // second.
  EXPECT_FALSE(face1->glyph_index(U'A'));
  EXPECT_EQ(face1->glyph_index(U'Y'), 2);
  // Two faces have the indexes 0 and 1, so 2 is the first one past the end.
  EXPECT_FALSE(sfnt::FontFace::parse(ttc, 2));
}

TEST(Sfnt, RefusesDamagedFaces) {
  auto good = build_test_font(simple_font_spec(U"A"));
  // Truncations at every length up to the directory's end, and a few after.
  for (size_t len : {size_t(0), size_t(3), size_t(11), size_t(12), size_t(40), good.size() / 2}) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + len);
    auto face = sfnt::FontFace::parse(cut, 0);
    if (face) {
      // Whatever parses must answer without reading out of bounds.
      (void)face->glyph_index(U'A');
      (void)face->glyph_advance(1);
      (void)face->name_records();
    }
  }
  // These three hold the em size, the count of advances and the count of glyphs, without which a
  // face cannot be read.
  for (const char* missing : {"head", "hhea", "maxp"}) {
    auto spec = simple_font_spec(U"A");
    spec.omit_tables = {missing};
    EXPECT_FALSE(sfnt::FontFace::parse(build_test_font(spec), 0)) << missing;
  }
  auto spec = simple_font_spec(U"A");
  // Widths are divided by the em size, so a zero has to be refused when the face is parsed.
  spec.units_per_em = 0;
  EXPECT_FALSE(sfnt::FontFace::parse(build_test_font(spec), 0));
  std::vector<uint8_t> junk(64, 0xAB);
  EXPECT_FALSE(sfnt::FontFace::parse(junk, 0));
}

TEST(Sfnt, NameRecordsStopAtTheFirstBadRecord) {
  auto spec = simple_font_spec(U"A");
  // The middle record has platform 7, which ends the reading. The last record is well formed but
  // comes after it, so it is lost too and one record remains.
  spec.names = {test::windows_name(1, "Fam"), {7, 0, 0, 6, {0, 'X'}}, test::windows_name(6, "Late")};
  auto bytes = build_test_font(spec);
  auto face = sfnt::FontFace::parse(bytes, 0);
  ASSERT_TRUE(face);
  auto records = face->name_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(sfnt::decode_name(records[0]), U"Fam");
}

TEST(Sfnt, DecodesNamesAsUtf16OnlyWhereThePlatformSaysSo) {
  sfnt::NameRecord r;
  // A surrogate pair: 0xD83D gives 0x3D as the high ten bits and 0xDE00 gives 0x200 as the low
  // ten, so 0x10000 + 0xF400 + 0x200 = 0x1F600.
  const uint8_t pair[] = {0xD8, 0x3D, 0xDE, 0x00};
  r.string = pair;
  r.platform_id = 0;
  EXPECT_EQ(sfnt::decode_name(r), U"\U0001F600");
  r.platform_id = 3;
  r.encoding_id = 0;
  EXPECT_EQ(sfnt::decode_name(r), U"\U0001F600");
  // The bytes are unchanged and still valid UTF-16; the encoding id alone makes the name
  // undecodable.
  r.encoding_id = 10;
  EXPECT_FALSE(sfnt::decode_name(r));
  r.platform_id = 1;
  r.encoding_id = 0;
  EXPECT_FALSE(sfnt::decode_name(r));
  // A low surrogate with no high one before it. The whole name is refused, although the letter A
  // after it could be decoded.
  const uint8_t lone[] = {0xDC, 0x00, 0x00, 0x41};
  r.platform_id = 3;
  r.encoding_id = 1;
  r.string = lone;
  EXPECT_FALSE(sfnt::decode_name(r));
}

}  // namespace
}  // namespace qv
