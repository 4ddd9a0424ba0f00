// Well-formed UTF-8 as the program reads it from files and PDFium.

#include <gtest/gtest.h>

#include <string>

#include <unicode/uchar.h>

#include "base/utf8.h"

namespace qv {
namespace {

// Each invalid sequence (its maximal part) reads as one U+FFFD.
TEST(Utf8, DecodingReplacesInvalidSequences) {
  EXPECT_EQ(decode_utf8("a\xC3\xA9\xF0\x9F\x98\x80"), U"a\u00E9\U0001F600");
  EXPECT_EQ(decode_utf8("a\xFF" "b\xC3"), U"a\uFFFDb\uFFFD");
  EXPECT_EQ(decode_utf8("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  EXPECT_EQ(decode_utf8("\xE2\x82x"), U"\uFFFDx");                 // cut short: one for the whole part
}

TEST(Utf8, ValidityFollowsTheUnicodeRules) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // 2, 3 and 4 bytes
      {"\xEF\xBF\xBD", true},                              // a real replacement character
      {"\xC3", false},                                     // cut short
      {"\xC0\xAF", false},                                 // overlong
      {"\xE0\x80\xAF", false},                             // overlong, 3 bytes
      {"\xED\xA0\x80", false},                             // surrogate
      {"\xF4\x90\x80\x80", false},                         // past 10FFFF
      {"\x80", false},                                     // stray continuation byte
      {"ok\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

// White_Space goes at the ends of a text and nothing else: no other
// character, and no byte of an invalid sequence, however it begins.
// The foundation's table of White_Space against ICU's property, over every
// code point: page text, search, conversion and trimming all rely on it.
TEST(Utf8, UnicodeSpaceIsTheWhiteSpaceProperty) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool icu = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
    ASSERT_EQ(is_unicode_space(c), icu) << std::hex << uint32_t(c);
  }
}

// File names and form field names are cut to a byte limit: the cut text is
// the longest prefix that fits and leaves no character in half.
TEST(Utf8, TruncatingKeepsWholeCharacters) {
  struct Case {
    std::string text;
    size_t max_bytes;
    std::string cut;
  };
  const Case cases[] = {
      {"abc", 5, "abc"},                                   // short enough: untouched
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a\xC3\xA9", 2, "a"},                                // inside a two-byte character
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},       // inside the second euro sign
      {"\xF0\x9F\x98\x80x", 3, ""},                           // nothing whole fits
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
      {"ab", 0, ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    truncate_utf8(text, c.max_bytes);
    EXPECT_EQ(text, c.cut) << testing::PrintToString(c.text) << " to " << c.max_bytes;
    EXPECT_TRUE(is_valid_utf8(text));
  }
}

TEST(Utf8, TrimmingTakesUnicodeWhiteSpaceFromTheEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xC2\x85", "x"},                  // no-break space, next line
      {"\xE3\x80\x80x\xE2\x80\xAF\xE2\x80\xA9", "x"},  // ideographic space; narrow no-break, paragraph separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // zero-width space is not White_Space
      {" \xC2", "\xC2"},                           // cut short at the end: kept
      {"\x80 x", "\x80 x"},                          // a stray continuation byte: kept
      {"x \xA0", "x \xA0"},                          // half a no-break space
      {"\xE2\x80 x", "\xE2\x80 x"},                  // a cut three-byte sequence
      {"x\xF0\x9F\x98\x80 ", "x\xF0\x9F\x98\x80"},    // four bytes before a space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(std::string_view(c.text)), c.trimmed) << testing::PrintToString(c.text);
    const std::u32string wide = decode_utf8(c.text);
    EXPECT_EQ(to_utf8(trim_white_space(wide)), utf8_lossy(c.trimmed)) << testing::PrintToString(c.text);
  }
  EXPECT_EQ(trim_white_space_end(U" a \u3000"), U" a");
  EXPECT_EQ(trim_white_space_start(U"\u00A0 a "), U"a ");
}

}  // namespace
}  // namespace qv
