/*
 * Converts between PDF colour components and hexadecimal text. Components are brought to RGB first
 * and then to bytes, while text is decoded to code points before its digits are paired. A byte
 * survives the way to a float and back, because the scaling and rounding undo the division by 255.
 */
#include "pdf/annotate/color.h"

#include <cmath>

#include "pdf/model/text.h"

namespace qv {

namespace {

uint8_t color_channel_byte(float value) {
  if (std::isnan(value)) value = 0.0f;
  value = std::fmin(std::fmax(value, 0.0f), 1.0f);
  float scaled = std::round(value * 255.0f);
  scaled = std::fmin(std::fmax(scaled, 0.0f), 255.0f);
  return static_cast<uint8_t>(scaled);
}

int color_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> color_to_hex(std::span<const float> c) {
  Rgb rgb{};
  switch (c.size()) {
    case 1: rgb = {c[0], c[0], c[0]}; break;
    case 3: rgb = {c[0], c[1], c[2]}; break;
    // Each ink is taken away from white and the rest dimmed by black: 0, 1, 1, 0 gives 1, 0, 0,
    // written "#ff0000".
    case 4: rgb = {(1.0f - c[0]) * (1.0f - c[3]), (1.0f - c[1]) * (1.0f - c[3]), (1.0f - c[2]) * (1.0f - c[3])}; break;
    default: return std::nullopt;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (float v : rgb) {
    uint8_t byte = color_channel_byte(v);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

std::optional<Rgb> hex_to_rgb(std::string_view text) {
  std::u32string chars = model::decode_utf8(text);
  size_t begin = 0;
  size_t end = chars.size();
  while (begin < end && model::is_unicode_space(chars[begin])) ++begin;
  while (end > begin && model::is_unicode_space(chars[end - 1])) --end;
  while (begin < end && chars[begin] == U'#') ++begin;
  if (end - begin != 6) return std::nullopt;
  Rgb rgb{};
  for (size_t i = 0; i < 3; ++i) {
    char32_t hi = chars[begin + 2 * i];
    char32_t lo = chars[begin + 2 * i + 1];
    // Tested before the narrowing casts below, which could otherwise turn a wide character such as
    // U+0141 into 'A' and accept it as a digit.
    if (hi > 0x7F || lo > 0x7F) return std::nullopt;
    int h = color_hex_digit(static_cast<char>(hi));
    int l = color_hex_digit(static_cast<char>(lo));
    if (h < 0 || l < 0) return std::nullopt;
    rgb[i] = static_cast<float>(h * 16 + l) / 255.0f;
  }
  return rgb;
}

std::string annotation_color_hex(const Rgb& rgb) { return color_to_hex(rgb).value_or("#000000"); }

}  // namespace qv
