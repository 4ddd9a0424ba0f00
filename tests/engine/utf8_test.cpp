// Well-formed UTF-8 as the program reads it from files and PDFium.

#include <gtest/gtest.h>

#include <string>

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
