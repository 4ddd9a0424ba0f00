// PDF number text and the shared operator lines, digit for digit.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pdf/model/content_writer.h"
#include "pdf/model/resource_name.h"
#include "pdf/model/text.h"

namespace qv::model {
namespace {

// The writers append bytes to a ContentBuffer, so the tests turn it into a string to compare it
// and to print it when a check fails.
std::string text(const ContentBuffer& buffer) { return std::string(buffer.begin(), buffer.end()); }

TEST(NumberText, ThreeDecimals) {
  // Rounding works on the float's real value, not on the decimal typed here. 0.0625f is exactly
  // halfway and goes to the even digit, 0.062; 0.0005f lies just above its half and gives 0.001;
  // 1.0005f is about 1.00049996 and gives 1. A value that rounds to zero loses its sign, and NaN
  // and the infinities become 0, since PDF has no text for them.
  const std::pair<float, const char*> cases[] = {
      {12.0f, "12"},        {612.0f, "612"},     {0.5f, "0.5"},          {-1.5f, "-1.5"},
      {2.0f / 3.0f, "0.667"}, {0.0625f, "0.062"}, {0.0005f, "0.001"},     {1.0005f, "1"},
      {-0.0f, "0"},         {-0.0004f, "0"},     {1e10f, "10000000000"}, {100.0f, "100"},
      {0.1f, "0.1"},        {-612.25f, "-612.25"},
      {std::numeric_limits<float>::quiet_NaN(), "0"},
      {std::numeric_limits<float>::infinity(), "0"},
      {-std::numeric_limits<float>::infinity(), "0"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(format_pdf_number(value), expected) << value;
}

TEST(NumberText, FourDecimals) {
  // One more digit keeps 1.0005f, which three decimals round to 1, and -0.0004f; -0.00004f is
  // under half of the last place and becomes a plain 0.
  const std::pair<float, const char*> cases[] = {
      {55.22848f, "55.2285"}, {1.0005f, "1.0005"}, {-0.0004f, "-0.0004"}, {-0.00004f, "0"},
      {1.0f, "1"},            {0.5f, "0.5"},       {595.28f, "595.28"},   {-0.00001f, "0"},
      {std::numeric_limits<float>::quiet_NaN(), "0"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(format_pdf_number_fine(value), expected) << value;
}

TEST(NumberText, NeverExponentTrailingZerosOrNegativeZero) {
  // About 5,400 values of both signs; the step is not exact in binary, so the running sum yields
  // many different fractions.
  for (float v = -1000.0f; v < 1000.0f; v += 0.37f) {
    for (const std::string& s : {format_pdf_number(v), format_pdf_number_fine(v)}) {
      EXPECT_EQ(s.find_first_of("eE"), std::string::npos) << s;
      EXPECT_NE(s, "-0");
      // Only text with a point is held to this, because a whole number such as 100 rightly ends in
      // zeros.
      if (s.find('.') != std::string::npos) {
        EXPECT_NE(s.back(), '0') << s;
        EXPECT_NE(s.back(), '.') << s;
      }
    }
  }
}

TEST(OperatorLines, ExactText) {
  ContentBuffer buffer;
  fill_color_op(buffer, 1, 0, 0);
  EXPECT_EQ(text(buffer), "1 0 0 rg\n");
  buffer.clear();
  stroke_color_op(buffer, 0.2f, 0.4f, 0.6f);
  EXPECT_EQ(text(buffer), "0.2 0.4 0.6 RG\n");
  buffer.clear();
  rect_op(buffer, 10, 20.5f, 100, 0.25f);
  EXPECT_EQ(text(buffer), "10 20.5 100 0.25 re\n");
  buffer.clear();
  push_content_line(buffer, "f");
  // An empty line still gets its newline.
  push_content_line(buffer, "");
  EXPECT_EQ(text(buffer), "f\n\n");
}

TEST(OperatorLines, Ellipse) {
  // Starting with text already in the buffer shows that the path is appended and replaces nothing.
  ContentBuffer buffer = {'q', '\n'};
  // The box has its centre at (50, 25) and radii 50 and 25. Control points lie about 0.5523 of a
  // radius from the axis: 50 + 27.614 = 77.614 and 25 + 13.807 = 38.807. The four curves start at
  // the rightmost point and return to it.
  ellipse_path_ops(buffer, 0, 0, 100, 50);
  EXPECT_EQ(text(buffer),
            "q\n"
            "100 25 m\n"
            "100 38.807 77.614 50 50 50 c\n"
            "22.386 50 0 38.807 0 25 c\n"
            "0 11.193 22.386 0 50 0 c\n"
            "77.614 0 100 11.193 100 25 c\n");
}

TEST(TextString, AsciiLiteralElseUtf16Hex) {
  Object hello = pdf_text_string("Hello (1)");
  EXPECT_EQ(hello.as_string()->bytes, "Hello (1)");
  EXPECT_EQ(hello.as_string()->form, StringForm::literal);
  Object control = pdf_text_string("a\tb\x01");
  EXPECT_EQ(control.as_string()->form, StringForm::literal);
  Object unicode = pdf_text_string("\xC3\x9Cn\xC3\xAF" "code");
  // The length is given because the text holds NUL bytes: two for the byte order mark and two for
  // each of seven characters make 16. The literal is split so that a hex escape does not take in
  // the c, d or e after it.
  EXPECT_EQ(unicode.as_string()->bytes, std::string("\xFE\xFF\x00\xDC\x00n\x00\xEF\x00" "c\x00o\x00" "d\x00" "e", 16));
  EXPECT_EQ(unicode.as_string()->form, StringForm::hex);
  Object empty = pdf_text_string("");
  EXPECT_EQ(empty.as_string()->bytes, "");
  EXPECT_EQ(empty.as_string()->form, StringForm::literal);
  Object emoji = pdf_text_string("\xF0\x9F\x98\x80");  // U+1F600
  // Beyond U+FFFF a surrogate pair is needed: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits
  // give D83D and lower ten DE00.
  EXPECT_EQ(emoji.as_string()->bytes, std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6));
}

TEST(Text, SortedUniqueChars) {
  EXPECT_EQ(sorted_unique_chars("banana"), (std::vector<char32_t>{U'a', U'b', U'n'}));
  EXPECT_EQ(sorted_unique_chars("\xC3\xA9" "a\xC3\xA9"), (std::vector<char32_t>{U'a', U'\u00E9'}));
  EXPECT_TRUE(sorted_unique_chars("").empty());
  // A byte that is not valid UTF-8 counts as U+FFFD, which sorts after the letter.
  EXPECT_EQ(sorted_unique_chars("\xFF" "a"), (std::vector<char32_t>{U'a', U'\uFFFD'}));
}

TEST(ResourceNames, PrefixHexTimeAndCounter) {
  const std::string a = unique_resource_name("QvF");
  const std::string b = unique_resource_name("QvF");
  EXPECT_NE(a, b);
  for (const std::string& name : {a, b}) {
    ASSERT_TRUE(name.starts_with("QvF"));
    // The search starts at 3, past the prefix, whose own letters are not hex digits.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 3), std::string::npos) << name;
  }
  const std::string x = unique_resource_name("x");
  EXPECT_TRUE(x.starts_with("x"));
}

}  // namespace
}  // namespace qv::model
