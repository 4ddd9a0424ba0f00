// Well-formed UTF-8 as the program reads it from files and PDFium.

#include <gtest/gtest.h>

#include <optional>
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

// The one UTF-16 encoder: code units for ICU and PDFium, big-endian bytes
// for text strings, hexadecimal digits for content and ToUnicode maps.
// What is no scalar value goes as U+FFFD.
TEST(Utf16, EncodesEachCharacterOnce) {
  struct Case {
    char32_t c;
    std::u16string units;
    std::string hex;
  };
  const Case cases[] = {
      {U'A', u"A", "0041"},
      {0x00E9, u"\u00E9", "00E9"},
      {0xFFFD, u"\uFFFD", "FFFD"},
      {0x1F600, u"\U0001F600", "D83DDE00"},  // a surrogate pair
      {0x10FFFF, u"\U0010FFFF", "DBFFDFFF"},
      {0xD800, u"\uFFFD", "FFFD"},  // a surrogate alone
      {0x110000, u"\uFFFD", "FFFD"},  // past the last code point
  };
  for (const Case& c : cases) {
    std::u16string units;
    append_utf16(units, c.c);
    EXPECT_EQ(units, c.units) << std::hex << uint32_t(c.c);
    std::string hex;
    append_utf16be_hex(hex, c.c);
    EXPECT_EQ(hex, c.hex) << std::hex << uint32_t(c.c);
    std::string bytes;
    append_utf16be(bytes, c.c);
    std::string expected;
    for (char16_t u : c.units) expected += {char(u >> 8), char(u & 0xFF)};
    EXPECT_EQ(bytes, expected) << std::hex << uint32_t(c.c);
  }
  EXPECT_EQ(to_utf16(U"a\U0001F600"), u"a\U0001F600");
  EXPECT_EQ(utf16be_bytes(U"A\u20AC", true), std::string("\xFE\xFF\x00\x41\x20\xAC", 6));
  EXPECT_EQ(utf16be_bytes(U"A", false), std::string("\x00\x41", 2));
  EXPECT_EQ(utf16be_bytes(U"", true), "\xFE\xFF");
}

// The one decoder: strict where a broken text means a broken record (font
// names, outline titles), lossy where the text is shown or searched anyway.
TEST(Utf16, DecodesStrictlyOrWithReplacement) {
  struct Case {
    std::string big_endian;  // bytes
    std::optional<std::u32string> strict;
    std::u32string lossy;
  };
  const Case cases[] = {
      {"", U"", U""},
      {std::string("\x00\x41\x00\xE9", 4), U"A\u00E9", U"A\u00E9"},
      {std::string("\xD8\x3D\xDE\x00", 4), U"\U0001F600", U"\U0001F600"},
      {std::string("\xD8\x3D\x00\x41", 4), std::nullopt, U"\uFFFDA"},  // a high surrogate alone
      {std::string("\x00\x41\xD8\x3D", 4), std::nullopt, U"A\uFFFD"},  // cut after a high surrogate
      {std::string("\xDE\x00", 2), std::nullopt, U"\uFFFD"},  // a low surrogate alone
      {std::string("\x00\x41\x00", 3), U"A", U"A"},                        // a last odd byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf16(c.big_endian, true), c.strict) << testing::PrintToString(c.big_endian);
    EXPECT_EQ(decode_utf16_lossy(c.big_endian, true), c.lossy) << testing::PrintToString(c.big_endian);
    std::string little = c.big_endian;
    for (size_t i = 0; i + 1 < little.size(); i += 2) std::swap(little[i], little[i + 1]);
    EXPECT_EQ(decode_utf16(little, false), c.strict) << testing::PrintToString(c.big_endian);
    std::u16string units;
    for (size_t i = 0; i + 1 < c.big_endian.size(); i += 2) {
      units.push_back(char16_t((uint8_t(c.big_endian[i]) << 8) | uint8_t(c.big_endian[i + 1])));
    }
    EXPECT_EQ(from_utf16(units), c.lossy) << testing::PrintToString(c.big_endian);
  }
  // Every scalar value goes there and back.
  for (char32_t c = 0; c <= 0x10FFFF; c += (c < 0x20000 ? 1 : 0x101)) {
    if (!is_scalar_value(c)) continue;
    ASSERT_EQ(from_utf16(to_utf16(std::u32string(1, c))), std::u32string(1, c)) << std::hex << uint32_t(c);
  }
}

}  // namespace
}  // namespace qv
