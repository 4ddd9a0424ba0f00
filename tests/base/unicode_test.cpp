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

}  // namespace
}  // namespace qv
