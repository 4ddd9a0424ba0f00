// Colour texts: reading them (parse_color, hex_to_rgb) and writing them
// (color_to_hex, annotation_color_hex).

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/color.h"

namespace qv {
namespace {

// Checks colour text in both directions. parse_color and hex_to_rgb drop white space at the ends
// and any leading # signs, then need exactly six hex digits, each pair divided by 255. parse_color
// answers other text with an INVALID_COLOR record. The writers go from components back to
// lower-case text.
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

TEST(ColorText, ComponentsToText) {
  struct Case {
    std::vector<float> in;
    std::optional<std::string> out;
  };
  // The number of components picks the reading: one is grey, three are RGB, four are CMYK, and
  // other counts give nothing. Values are held to 0 to 1 and rounded: 0.5 * 255 = 127.5 becomes
  // 128, or 80 in hex. NaN counts as 0.
  const Case cases[] = {
      {{0.5f}, "#808080"},          {{1, 0, 0}, "#ff0000"},           {{0, 1, 1, 0}, "#ff0000"},
      {{1, 1, 1, 1}, "#000000"},    {{1.7f, -0.2f, 0.5f}, "#ff0080"}, {{}, std::nullopt},
      {{0.1f, 0.2f}, std::nullopt}, {{1, 1, 1, 1, 1}, std::nullopt},  {{NAN, 0, 1}, "#0000ff"},
  };
  for (const auto& c : cases) EXPECT_EQ(color_to_hex(c.in), c.out) << c.in.size();
}

TEST(ColorText, TextToComponents) {
  const Rgb orange{1.0f, 128.0f / 255.0f, 0.0f};
  for (const char* text : {"#FF8000", "ff8000", " ##ff8000 ", "\t#Ff8000\u00a0"}) {
    auto rgb = hex_to_rgb(text);
    ASSERT_TRUE(rgb) << text;
    EXPECT_EQ(*rgb, orange) << text;
  }
  for (const char* text : {"#fff", "#ff80001", "#gg8000", "", "#", "ff 800", "\xc3\xa9\xc3\xa9" "ff80"}) {
    EXPECT_FALSE(hex_to_rgb(text)) << text;
  }
  // 0.09 * 255 = 22.95 rounds to 23, which is 17 in hex; cutting it off would give 16.
  EXPECT_EQ(annotation_color_hex({0.09f, 0.55f, 0.27f}), "#178c45");
}

}  // namespace
}  // namespace qv
