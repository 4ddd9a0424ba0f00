// TrueType subsetting: layout, cmap, glyph closure and damaged sources.

#include <gtest/gtest.h>

#include "fonts/font_builder.h"
#include "base/sfnt.h"
#include "pdf/fonts/subset.h"

namespace qv {
namespace {

using test::be16;
using test::be32;
using test::build_test_font;
using test::simple_font_spec;
using test::table_bytes;
using test::TestComponent;
using test::TestGlyph;

// Reads face 0 alone. A refusal is recorded as a failed expectation and turned into an empty
// vector, so the calling test goes on instead of stopping here.
std::vector<uint8_t> subset_of(const std::vector<uint8_t>& font, std::u32string chars) {
  auto out = subset_truetype_font(font, 0, std::vector<char32_t>(chars.begin(), chars.end()));
  EXPECT_TRUE(out.has_value());
  return out.value_or(std::vector<uint8_t>{});
}

// The subset's loca entries (long format).
std::vector<uint32_t> subset_loca(const std::vector<uint8_t>& subset) {
  // The table must be present, as the result is dereferenced unchecked. Entries are read four
  // bytes at a time whatever the source font used, because a subset is expected to carry the long
  // format.
  auto loca = *table_bytes(subset, "loca");
  std::vector<uint32_t> out;
  for (size_t i = 0; i + 4 <= loca.size(); i += 4) out.push_back(be32(loca, i));
  return out;
}

// Subsets keep the source's glyph numbers, so a dropped glyph still has its loca entries, only
// with equal start and end. A glyph with no outline in the source would also count as dropped, so
// ask only about fixture glyphs that have one.
bool glyph_kept(const std::vector<uint8_t>& subset, uint16_t g) {
  auto loca = subset_loca(subset);
  return loca.at(g + 1) > loca.at(g);
}

// Three characters and .notdef make four glyphs, hence five loca entries. Glyph 0 has bytes, and
// entry 1 equal to entry 4 means glyphs 1 to 3 are all empty.
TEST(Subset, EmptySetKeepsOnlyNotdef) {
  auto font = build_test_font(simple_font_spec(U"ABC"));
  auto sub = subset_of(font, U"");
  EXPECT_EQ(be32(sub, 0), 0x00010000u);
  auto loca = subset_loca(sub);
  ASSERT_EQ(loca.size(), 5u);  // numGlyphs + 1 long entries
  EXPECT_GT(loca[1], loca[0]);
  EXPECT_EQ(loca[1], loca[4]);
  auto cmap = *table_bytes(sub, "cmap");
  EXPECT_EQ(be16(cmap, 2), 2);
  // The first subtable follows the 4-byte cmap header and two 8-byte encoding records: 4 + 2 * 8 =
  // 20.
  EXPECT_EQ(be32(cmap, 8), 20u);
  // Format 4: the final segment only.
  EXPECT_EQ(be16(cmap, 20), 4);
  // A 14-byte header, 2 bytes of padding and four 2-byte arrays of one segment each: 14 + 2 + 8 =
  // 24.
  EXPECT_EQ(be16(cmap, 22), 24);
  EXPECT_EQ(be16(cmap, 26), 2);  // segCountX2
  EXPECT_EQ(be16(cmap, 28), 2);  // searchRange
  EXPECT_EQ(be16(cmap, 30), 0);  // entrySelector
  EXPECT_EQ(be16(cmap, 32), 0);  // rangeShift
  EXPECT_EQ(be16(cmap, 34), 0xFFFF);
  EXPECT_EQ(be16(cmap, 38), 0xFFFF);
  // The delta is added modulo 65536, so 0xFFFF + 1 wraps to glyph 0.
  EXPECT_EQ(be16(cmap, 40), 1);  // idDelta
  // Format 12: no groups.
  EXPECT_EQ(be32(cmap, 16), 20u + 24u);
  // The second subtable starts right after the first, at 20 + 24 = 44. With no groups it is its
  // 16-byte header alone, and the group count sits 12 bytes in, at 56.
  EXPECT_EQ(be16(cmap, 44), 12);
  EXPECT_EQ(be32(cmap, 48), 16u);
  EXPECT_EQ(be32(cmap, 56), 0u);
}

// The fixture numbers its glyphs from 1 in the order of the characters, so B is 2 and D is 4. Both
// must keep those numbers when A, C and E lose their outlines, since text already written refers
// to glyphs by number.
TEST(Subset, KeepsGlyphIdsAndMapsOnlyTheSet) {
  auto font = build_test_font(simple_font_spec(U"ABCDE"));
  auto sub = subset_of(font, U"BD");
  auto face = sfnt::FontFace::parse(sub, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->glyph_index(U'B'), 2);
  EXPECT_EQ(face->glyph_index(U'D'), 4);
  EXPECT_FALSE(face->glyph_index(U'A'));
  EXPECT_TRUE(glyph_kept(sub, 2));
  EXPECT_TRUE(glyph_kept(sub, 4));
  EXPECT_FALSE(glyph_kept(sub, 1));
  EXPECT_FALSE(glyph_kept(sub, 5));
  // Metrics are copied: numGlyphs and every advance stay.
  EXPECT_EQ(face->number_of_glyphs(), 6);
  // Glyph 1 is the dropped A: its outline is gone, but its advance can still be read.
  EXPECT_EQ(face->glyph_advance(1), 400);
  // Characters the font lacks are left out silently.
  auto with_missing = subset_of(font, U"BZ");
  auto face2 = sfnt::FontFace::parse(with_missing, 0);
  ASSERT_TRUE(face2);
  EXPECT_FALSE(face2->glyph_index(U'Z'));
}

// The source must have a short loca, which stores half of each offset in two bytes; the reads of
// the source below depend on it.
TEST(Subset, ShortLocaBecomesLongWithTheSameGlyphs) {
  auto spec = simple_font_spec(U"AB");
  ASSERT_FALSE(spec.long_loca);
  auto font = build_test_font(spec);
  auto sub = subset_of(font, U"AB");
  auto head = *table_bytes(sub, "head");
  // Offset 50 of head is indexToLocFormat, where 1 means long. Readers would misread the rewritten
  // loca if this stayed 0.
  EXPECT_EQ(be16(head, 50), 1);
  auto src_glyf = *table_bytes(font, "glyf");
  auto glyf = *table_bytes(sub, "glyf");
  auto loca = subset_loca(sub);
  // Glyph 1's bytes are those of the source.
  auto src_loca = *table_bytes(font, "loca");
  // Entries 1 and 2, at bytes 2 and 4, bound glyph 1; doubling them gives byte offsets.
  size_t s = be16(src_loca, 2) * 2, e = be16(src_loca, 4) * 2;
  // Only the source's e - s bytes are compared, so padding after the glyph in the subset does not
  // matter.
  EXPECT_EQ(std::vector<uint8_t>(glyf.begin() + loca[1], glyf.begin() + loca[1] + (e - s)),
            std::vector<uint8_t>(src_glyf.begin() + s, src_glyf.begin() + e));
  EXPECT_EQ(loca[1] % 4, 0u);
}

// The four letters take glyphs 1 to 4, so the composites pushed next become 5 and 6. From x the
// closure goes 5 to 4 and 6, then 6 to 2; a closure one level deep would lose glyph 2, and a and c
// are never reached.
TEST(Subset, CompositesBringTheirComponentsAtAnyDepth) {
  auto spec = simple_font_spec(U"abcd");
  // Glyph 5: composite of 4 and 6; glyph 6: composite of 2 (with a scale).
  spec.glyphs.push_back(TestGlyph{0, 0, 0, 0, {{4, 0, 0, 0}, {6, 100, 0, 0}}, 600, {}});
  // The 0x0008 flag says that a scale value follows the component's offsets.
  spec.glyphs.push_back(TestGlyph{0, 0, 0, 0, {{2, 0, 0, 0x0008}}, 600, {}});
  spec.cmaps[0].map[U'x'] = 5;
  auto font = build_test_font(spec);
  auto sub = subset_of(font, U"x");
  for (uint16_t g : {0, 2, 4, 5, 6}) EXPECT_TRUE(glyph_kept(sub, g)) << g;
  for (uint16_t g : {1, 3}) EXPECT_FALSE(glyph_kept(sub, g)) << g;
}

// A closure that did not remember the glyphs it has visited would follow 3 to 4 and back for ever.
// Glyph 60000 is beyond the font's six glyphs and has to be passed over without failing the whole
// subset.
TEST(Subset, CompositeCyclesAndBadComponentsEnd) {
  auto spec = simple_font_spec(U"ab");
  spec.glyphs.push_back(TestGlyph{0, 0, 0, 0, {{4, 0, 0, 0}}, 600, {}});      // 3 -> 4
  spec.glyphs.push_back(TestGlyph{0, 0, 0, 0, {{3, 0, 0, 0}, {3, 0, 0, 0}}, 600, {}});  // 4 -> 3
  spec.glyphs.push_back(TestGlyph{0, 0, 0, 0, {{5, 0, 0, 0}, {60000, 0, 0, 0}}, 600, {}});  // 5 -> itself, out of range
  spec.cmaps[0].map[U'x'] = 3;
  spec.cmaps[0].map[U'y'] = 5;
  auto font = build_test_font(spec);
  auto sub = subset_of(font, U"xy");
  EXPECT_TRUE(glyph_kept(sub, 3));
  EXPECT_TRUE(glyph_kept(sub, 4));
  EXPECT_TRUE(glyph_kept(sub, 5));
  EXPECT_FALSE(glyph_kept(sub, 1));
}

TEST(Subset, DamagedGlyphRangesBecomeEmptyGlyphs) {
  auto spec = simple_font_spec(U"abc");
  // The overwrite below puts a 32-bit value in a 4-byte entry, so the source needs the long
  // format.
  spec.long_loca = true;
  auto font = build_test_font(spec);
  // Point glyph 2's end beyond glyf, and glyph 3's range backwards.
  auto loca_rec = [&]() {
    // Walks the table directory: 16-byte records after a 12-byte header, with the tag first and
    // the table's offset 8 bytes in.
    for (uint16_t i = 0; i < be16(font, 4); ++i) {
      size_t r = 12 + 16 * i;
      if (std::string(font.begin() + r, font.begin() + r + 4) == "loca") return be32(font, r + 8);
    }
    return 0u;
  }();
  auto put = [&](size_t at, uint32_t v) {
    font[at] = uint8_t(v >> 24); font[at + 1] = uint8_t(v >> 16); font[at + 2] = uint8_t(v >> 8); font[at + 3] = uint8_t(v);
  };
  // Entry 3 is both the end of glyph 2 and the start of glyph 3, so this one write damages both
  // ranges. Glyph 1 lies between entries 1 and 2 and must survive.
  put(loca_rec + 4 * 3, 0x7FFFFFF0);
  auto sub = subset_of(font, U"abc");
  EXPECT_TRUE(glyph_kept(sub, 1));
  EXPECT_FALSE(glyph_kept(sub, 2));
  EXPECT_FALSE(glyph_kept(sub, 3));
}

// Format 4 holds 16-bit codes and reserves 0xFFFF for its closing segment, so neither U+FFFF nor
// U+1F600 can have an entry of its own there. Both are still found through format 12.
TEST(Subset, AstralCharactersAndUffffOnlyInFormat12) {
  auto font = build_test_font(simple_font_spec(U"A\uffff\U0001F600"));
  auto sub = subset_of(font, U"A\uffff\U0001F600");
  auto cmap = *table_bytes(sub, "cmap");
  // Format 4 has one entry (A) and the final segment.
  EXPECT_EQ(be16(cmap, 22), 32);
  // Two segments, counted twice over; the length above is 16 + 2 * 8 = 32.
  EXPECT_EQ(be16(cmap, 26), 4);
  size_t f12 = be32(cmap, 16);
  EXPECT_EQ(be32(cmap, f12 + 12), 3u);
  // Groups are 12 bytes each after the 16-byte header, so 16 + 24 is the third. Its first field is
  // the start code, and its start glyph is 8 bytes in.
  EXPECT_EQ(be32(cmap, f12 + 16 + 24), 0x1F600u);
  EXPECT_EQ(be32(cmap, f12 + 16 + 24 + 8), 3u);
  auto face = sfnt::FontFace::parse(sub, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->glyph_index(U'\U0001F600'), 3);
  EXPECT_EQ(face->glyph_index(U'\uffff'), 2);
}

// A and a share glyph 1 but are not neighbouring codes, so each needs its own segment and group.
// Format 12's second group starts at 16 + 12 = 28.
TEST(Subset, TwoCharactersOnOneGlyphKeepTwoEntries) {
  auto spec = simple_font_spec(U"AB");
  spec.cmaps[0].map[U'a'] = 1;
  auto font = build_test_font(spec);
  auto sub = subset_of(font, U"Aa");
  auto cmap = *table_bytes(sub, "cmap");
  EXPECT_EQ(be16(cmap, 26), 6);  // two segments plus the final one
  size_t f12 = be32(cmap, 16);
  EXPECT_EQ(be32(cmap, f12 + 12), 2u);
  EXPECT_EQ(be32(cmap, f12 + 16 + 8), 1u);
  EXPECT_EQ(be32(cmap, f12 + 28 + 8), 1u);
}

TEST(Subset, PostBecomesVersion3AndAbsentStaysAbsent) {
  auto spec = simple_font_spec(U"A");
  spec.post = test::test_post_table(0x00020000, 40);
  auto sub = subset_of(build_test_font(spec), U"A");
  auto post = *table_bytes(sub, "post");
  ASSERT_EQ(post.size(), 32u);
  EXPECT_EQ(be32(post, 0), 0x00030000u);
  // The rest of the 32-byte header is copied from the source; only the version changes, and the
  // bytes after the header are cut.
  EXPECT_EQ(std::vector<uint8_t>(post.begin() + 4, post.end()),
            std::vector<uint8_t>(spec.post->begin() + 4, spec.post->begin() + 32));
  // A post too short to hold the 32-byte header is replaced by zeros with the version set to 3.
  spec.post = test::test_post_table(0x00020000, 20);
  post = *table_bytes(subset_of(build_test_font(spec), U"A"), "post");
  EXPECT_EQ(post, [] { std::vector<uint8_t> p(32, 0); p[1] = 3; return p; }());
  spec.post.reset();
  EXPECT_FALSE(table_bytes(subset_of(build_test_font(spec), U"A"), "post"));
}

TEST(Subset, DirectoryOrderChecksumsAndDroppedTables) {
  auto spec = simple_font_spec(U"AB");
  spec.post = test::test_post_table(0x00030000, 32);
  for (const char* t : {"cvt ", "fpgm", "prep", "gasp", "kern", "GPOS", "GSUB", "DSIG"}) {
    // Six bytes is not a multiple of four, so these tables also test the padding between tables.
    spec.extra_tables.emplace_back(t, std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
  }
  auto font = build_test_font(spec);
  auto sub = subset_of(font, U"B");
  EXPECT_EQ(test::table_tags(sub), (std::vector<std::string>{"OS/2", "cmap", "cvt ", "fpgm", "gasp", "glyf", "head",
                                                              "hhea", "hmtx", "loca", "maxp", "name", "post", "prep"}));
  // For 14 tables the largest power of two is 8: searchRange is 8 * 16 = 128, entrySelector is 3,
  // and rangeShift is 14 * 16 - 128 = 96.
  EXPECT_EQ(be16(sub, 4), 14);
  EXPECT_EQ(be16(sub, 6), 128);
  EXPECT_EQ(be16(sub, 8), 3);
  EXPECT_EQ(be16(sub, 10), 96);
  EXPECT_EQ(*table_bytes(sub, "cvt "), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(*table_bytes(sub, "hmtx"), *table_bytes(font, "hmtx"));
  // The adjustment stored in head makes the whole file sum to this fixed value, so changing a byte
  // after it is computed would break the sum.
  EXPECT_EQ(sfnt_checksum(sub), 0xB1B0AFBAu);
  for (uint16_t i = 0; i < 14; ++i) {
    size_t r = 12 + 16 * i;
    uint32_t off = be32(sub, r + 8), len = be32(sub, r + 12);
    EXPECT_EQ(off % 4, 0u);
    std::vector<uint8_t> data(sub.begin() + off, sub.begin() + off + len);
    // The checksum of head is taken with its adjustment field, bytes 8 to 11, as zero; the field
    // is filled in afterwards.
    if (std::string(sub.begin() + r, sub.begin() + r + 4) == "head") std::fill(data.begin() + 8, data.begin() + 12, 0);
    EXPECT_EQ(be32(sub, r + 4), sfnt_checksum(data)) << i;
  }
  // The same input gives the same bytes.
  EXPECT_EQ(subset_of(font, U"B"), sub);
}

// The result has to equal the subset of the second font built on its own, so neither offsets
// relative to the collection nor data of the first face may leak into it.
TEST(Subset, FaceOfACollectionBecomesAStandaloneFont) {
  auto a = build_test_font(simple_font_spec(U"A"));
  auto b = build_test_font(simple_font_spec(U"XY"));
  auto ttc = test::build_test_collection({a, b});
  std::vector<char32_t> chars = {U'Y'};
  auto sub = subset_truetype_font(ttc, 1, chars);
  ASSERT_TRUE(sub);
  EXPECT_EQ(be32(*sub, 0), 0x00010000u);
  auto face = sfnt::FontFace::parse(*sub, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->glyph_index(U'Y'), 2);
  EXPECT_EQ(*sub, subset_of(b, U"Y"));
}

TEST(Subset, RefusesFacesWithoutOutlinesOrUnreadable) {
  for (const char* missing : {"glyf", "loca", "head", "maxp"}) {
    auto spec = simple_font_spec(U"A");
    spec.omit_tables = {missing};
    auto out = subset_truetype_font(build_test_font(spec), 0, std::vector<char32_t>{U'A'});
    ASSERT_FALSE(out) << missing;
    EXPECT_EQ(out.error().code, "FONT_INVALID");
    EXPECT_EQ(out.error().message, "FONT_INVALID");
  }
  auto font = build_test_font(simple_font_spec(U"A"));
  // Cuts the file at every seventh length. A cut may still be accepted; what is asked is that the
  // call returns, and that a refusal carries this code.
  for (size_t len = 0; len < font.size(); len += 7) {
    std::vector<uint8_t> cut(font.begin(), font.begin() + len);
    auto out = subset_truetype_font(cut, 0, std::vector<char32_t>{U'A'});
    if (!out) {
      EXPECT_EQ(out.error().code, "FONT_INVALID");
    }
  }
}

}  // namespace
}  // namespace qv
