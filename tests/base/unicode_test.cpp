#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include "base/unicode.h"

namespace qv {
namespace {

TEST(Unicode, WordCharacters) {
  for (char32_t c : {U'a', U'Z', U'7', U'é', U'ж', U'中', U'٣', U'Ⅻ', U'½'}) {
    EXPECT_TRUE(is_alphanumeric(c)) << std::hex << uint32_t(c);
  }
  for (char32_t c : {U'_', U'-', U' ', U'.', U'€'}) EXPECT_FALSE(is_alphanumeric(c)) << std::hex << uint32_t(c);
}

TEST(Unicode, Utf16DecodingRefusesUnpairedSurrogates) {
  const uint8_t ok[] = {'A', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0};  // "A😀\0"
  auto text = decode_utf16le(ok, sizeof ok);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::u32string(U"A\U0001F600") + char32_t(0));
  const uint8_t lone_high[] = {0x3D, 0xD8, 'A', 0};
  EXPECT_FALSE(decode_utf16le(lone_high, sizeof lone_high));
  const uint8_t lone_low[] = {0x00, 0xDE};
  EXPECT_FALSE(decode_utf16le(lone_low, sizeof lone_low));
  const uint8_t high_at_end[] = {'A', 0, 0x3D, 0xD8};
  EXPECT_FALSE(decode_utf16le(high_at_end, sizeof high_at_end));
}

TEST(Unicode, TrimAndUtf8) {
  EXPECT_EQ(trim_white_space(U"\u00A0 a b\t\n"), U"a b");
  EXPECT_EQ(trim_white_space(U"   "), U"");
  EXPECT_EQ(to_utf8(U"a\u00E9\u4E2D\U0001F600"), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  std::string out;
  append_utf8(out, 0xD800);
  EXPECT_EQ(out, "\xEF\xBF\xBD");
}

// Clusters keep a letter with its marks and a consonant with the subscript
// written under it (Khmer coeng, Myanmar virama), and come in visual order
// for right-to-left text.
TEST(Unicode, GraphemeClustersAndTheirVisualOrder) {
  using C = std::vector<std::u32string>;
  struct Case {
    std::u32string text;
    C logical, visual;
  } cases[] = {
      {U"", {}, {}},
      {U"ab", {U"a", U"b"}, {U"a", U"b"}},
      {U"e\u0301\U0001F600", {U"e\u0301", U"\U0001F600"}, {U"e\u0301", U"\U0001F600"}},
      {U"\u0928\u092e\u0938\u094d\u0924\u0947", {U"\u0928", U"\u092e", U"\u0938\u094d\u0924\u0947"},
       {U"\u0928", U"\u092e", U"\u0938\u094d\u0924\u0947"}},
      {U"\u179f\u17d2\u178f\u17b8\u1780", {U"\u179f\u17d2\u178f\u17b8", U"\u1780"},
       {U"\u179f\u17d2\u178f\u17b8", U"\u1780"}},
      {U"\u1000\u1019\u1039\u1018\u102c", {U"\u1000", U"\u1019\u1039\u1018\u102c"},
       {U"\u1000", U"\u1019\u1039\u1018\u102c"}},
      // Myanmar's visible killer (asat) ends its cluster.
      {U"\u1004\u103a\u1000", {U"\u1004\u103a", U"\u1000"}, {U"\u1004\u103a", U"\u1000"}},
      {U"\u05e9\u05c1\u05dc", {U"\u05e9\u05c1", U"\u05dc"}, {U"\u05dc", U"\u05e9\u05c1"}},
      {U"\u05d0\u05d1 12", {U"\u05d0", U"\u05d1", U" ", U"1", U"2"}, {U"1", U"2", U" ", U"\u05d1", U"\u05d0"}},
      {U"ab \u05d0\u05d1", {U"a", U"b", U" ", U"\u05d0", U"\u05d1"}, {U"a", U"b", U" ", U"\u05d1", U"\u05d0"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grapheme_clusters(c.text), c.logical) << to_utf8(c.text);
    EXPECT_EQ(grapheme_clusters_visual(c.text), c.visual) << to_utf8(c.text);
  }
}

// Lines may end after white space, between CJK characters and between the
// dictionary words of Thai and Khmer; never inside a word.
TEST(Unicode, LineBreakPositions) {
  struct Case {
    std::u32string text;
    std::vector<size_t> breaks;
  } cases[] = {
      {U"", {}},
      {U"ab cd", {3, 5}},
      {U"ab  cd ", {4, 7}},
      {U"\u4e00\u4e8c\u4e09", {1, 2, 3}},
      // สวัสดี ครับ: "hello" and the polite particle, no space between.
      {U"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a", {6, 10}},
      {U"a\U0001F600 b", {1, 3, 4}},  // an emoji may start a line
  };
  for (const Case& c : cases) EXPECT_EQ(line_break_positions(c.text), c.breaks) << to_utf8(c.text);
}

}  // namespace
}  // namespace qv
