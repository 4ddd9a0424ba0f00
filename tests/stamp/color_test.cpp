// Reading colour texts.

#include <gtest/gtest.h>

#include "pdf/model/content_writer.h"
#include "base/color.h"

namespace qv {
namespace {

// Each pair of hex digits is divided by 255, so 80 gives 128/255. The comparison is exact, without
// tolerance.
TEST(ParseColor, AcceptedForms) {
  struct Case {
    const char* text;
    Rgb rgb;
  } cases[] = {
      {"#000000", {0, 0, 0}},
      {"FFFFFF", {1, 1, 1}},
      {" \t#Ff8000\n", {1, 128.0f / 255.0f, 0}},
      {"##ff0000", {1, 0, 0}},
      {"#0aabff", {10.0f / 255.0f, 171.0f / 255.0f, 1}},
      {"\u3000#00ff00\u00a0", {0, 1, 0}},  // Unicode white space at the ends
  };
  for (const auto& c : cases) {
    auto rgb = parse_color(c.text);
    ASSERT_TRUE(rgb) << c.text;
    EXPECT_EQ(*rgb, c.rgb) << c.text;
  }
}

// Exactly six hex digits must remain after trimming, so three, seven and eight are refused, as is
// white space after the sign or among the digits.
TEST(ParseColor, RefusedForms) {
  for (const char* text : {"", "#", "   ", "#fff", "#1234567", "#11223344", "# ff0000", "#gg0000", "0xff0000",
                           "red", "#ff 000", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96",
                           "#ff00\xff\xfe", "rgb(1,2,3)"}) {
    auto rgb = parse_color(text);
    ASSERT_FALSE(rgb) << text;
    EXPECT_EQ(rgb.error().code, "INVALID_COLOR");
    EXPECT_EQ(rgb.error().message, "INVALID_COLOR");
  }
}

// The byte 7f is 127, and 127/255 is 0.49804, written as 0.498; 33 is 51, and 51/255 is exactly
// 0.2.
TEST(ParseColor, ComponentsWrittenForContent) {
  auto rgb = parse_color("#7f7f7f");
  ASSERT_TRUE(rgb);
  EXPECT_EQ(model::format_pdf_number_fine((*rgb)[0]), "0.498");
  EXPECT_EQ(model::format_pdf_number_fine(*parse_color("#333333").value().begin()), "0.2");
}

}  // namespace
}  // namespace qv
