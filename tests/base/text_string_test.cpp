// PDF text strings: the encodings their first bytes mark, PDFDocEncoding,
// and writing characters back in a string's own encoding.

#include <gtest/gtest.h>

#include <string>

#include "base/text_string.h"

namespace qv {
namespace {

// Makes a string from byte values one at a time, so that the cases below can hold zero bytes,
// which would end a plain literal early, and bytes above 7F. The tests feed such strings to the
// decoder and compare the encoder's output with them.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(TextString, DecodesTheEncodingItsMarkNames) {
  struct Case {
    std::string bytes;
    std::u32string chars;
    const char* why;
  };
  const Case cases[] = {
      {"", U"", "empty"},
      {"Caf\xE9", U"Caf\u00E9", "PDFDocEncoding is Latin-1 where they agree"},
      {bytes({0x80, 0x8D, 0x8E, 0x92, 0xA0}), U"\u2022\u201C\u201D\u2122\u20AC", "its own characters above 7F"},
      {bytes({0x18, 0x1F}), U"\u02D8\u02DC", "accents in place of controls"},
      {bytes({0x7F, 0x9F, 0xAD}), U"\u007F\u009F\u00AD", "bytes it leaves undefined: Latin-1"},
      {bytes({0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00}), U"A\U0001F600", "UTF-16BE"},
      {bytes({0xFF, 0xFE, 0x41, 0x00, 0xAC, 0x20}), U"A\u20AC", "UTF-16LE, as some writers store it"},
      {"\xEF\xBB\xBF" "A\xE2\x82\xAC", U"A\u20AC", "UTF-8"},
      {bytes({0xFE, 0xFF}), U"", "a mark alone"},
      {bytes({0xFE, 0xFF, 0xD8, 0x3D, 0x00, 0x41}), U"\uFFFDA", "a surrogate alone"},
      {bytes({0xFE, 0xFF, 0x00}), std::u32string(1, U'\0'), "a last odd byte, as if a zero followed"},
      {"\xEF\xBB\xBF" "a\xFF", U"a\uFFFD", "invalid UTF-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_text_string(c.bytes), c.chars) << c.why;
  }
  // Byte 80 is the bullet U+2022, three bytes in UTF-8. The expected literal is split because an A
  // right after \xA2 would be read as another digit of the escape.
  EXPECT_EQ(text_string_utf8(bytes({0x80, 0x41})), "\xE2\x80\xA2" "A");
}

TEST(TextString, WritesBackInItsOwnEncoding) {
  struct Case {
    std::u32string chars;
    TextStringEncoding encoding;
    std::string bytes;
  };
  const Case cases[] = {
      {U"Caf\u00E9 \u2022", TextStringEncoding::pdfdoc, "Caf\xE9 \x80"},
      {U"\u20AC\u02D8", TextStringEncoding::pdfdoc, bytes({0xA0, 0x18})},
      // What PDFDocEncoding lacks, or a byte it leaves undefined, sends the
      // whole string to UTF-16BE.
      {U"a\u0416", TextStringEncoding::pdfdoc, bytes({0xFE, 0xFF, 0x00, 0x61, 0x04, 0x16})},
      {U"\u00AD", TextStringEncoding::pdfdoc, bytes({0xFE, 0xFF, 0x00, 0xAD})},
      // Bytes that would read back as a mark.
      {U"\u00FE\u00FF", TextStringEncoding::pdfdoc, bytes({0xFE, 0xFF, 0x00, 0xFE, 0x00, 0xFF})},
      {U"A", TextStringEncoding::utf16be, bytes({0xFE, 0xFF, 0x00, 0x41})},
      {U"A", TextStringEncoding::utf16le, bytes({0xFE, 0xFF, 0x00, 0x41})},
      {U"A\u20AC", TextStringEncoding::utf8, "\xEF\xBB\xBF" "A\xE2\x82\xAC"},
      {U"", TextStringEncoding::pdfdoc, ""},
  };
  for (const Case& c : cases) {
    // The encoding asked for is not always the one written: utf16le comes out big-endian, and
    // pdfdoc gives way to UTF-16BE for the whole string when one character has no byte.
    const std::string written = encode_text_string(c.chars, c.encoding);
    EXPECT_EQ(written, c.bytes) << testing::PrintToString(c.bytes);
    // Decoding takes no encoding argument, so this holds only if the written bytes carry the right
    // mark, or none for PDFDocEncoding.
    EXPECT_EQ(decode_text_string(written), c.chars) << testing::PrintToString(c.bytes);
  }
  // Every byte PDFDocEncoding defines reads back as itself.
  for (int b = 0; b < 256; ++b) {
    // The count form of the constructor keeps byte 0 as a string of one character.
    const std::string one(1, static_cast<char>(b));
    const std::u32string chars = decode_text_string(one);
    // A mark takes at least two bytes, so a single byte is one character. The assertion also
    // guards the read of chars[0] below.
    ASSERT_EQ(chars.size(), 1u);
    // Undefined bytes are skipped: AD decodes to U+00AD, for which pdfdoc_byte has no answer.
    if (pdfdoc_byte(chars[0])) {
      EXPECT_EQ(encode_text_string(chars, TextStringEncoding::pdfdoc), one) << b;
    }
  }
}

// The password of revisions 2 to 4 is typed in PDFDocEncoding: what it
// lacks has no byte.
TEST(TextString, PdfDocBytes) {
  // The lookup goes from character to byte, so equal numbers need not match: byte 80 is the
  // bullet, which leaves the character U+0080 without a byte, and U+20AC takes A0 from the
  // no-break space.
  const std::pair<char32_t, std::optional<uint8_t>> cases[] = {
      {U'A', 'A'},      {0x09, 0x09},         {0x2022, 0x80},       {0x20AC, 0xA0},       {0xE9, 0xE9},
      {0x18, std::nullopt}, {0x7F, std::nullopt}, {0x80, std::nullopt}, {0xA0, std::nullopt}, {0xAD, std::nullopt},
      {0x0416, std::nullopt},
  };
  for (const auto& [c, byte] : cases) EXPECT_EQ(pdfdoc_byte(c), byte) << std::hex << uint32_t(c);
}

}  // namespace
}  // namespace qv
