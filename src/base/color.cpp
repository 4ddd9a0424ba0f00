/*
 * Turns colour texts into RGB floats and component arrays back into hexadecimal text. Both readers
 * share parse_color, with hex_to_rgb dropping its error, and both writers share color_to_hex.
 */
#include "base/color.h"

#include <cmath>

#include "base/utf8.h"

namespace qv {

namespace {

// Clamping first keeps the final cast within a byte's range. An input of 0.5 scales to 127.5 and
// rounds to 128, written "80".
uint8_t color_channel_byte(float value) {
  if (std::isnan(value)) value = 0.0f;
  value = std::fmin(std::fmax(value, 0.0f), 1.0f);
  float scaled = std::round(value * 255.0f);
  scaled = std::fmin(std::fmax(scaled, 0.0f), 255.0f);
  return static_cast<uint8_t>(scaled);
}

int color_hex_digit(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
  return -1;
}

}  // namespace

Result<Rgb> parse_color(std::string_view text) {
  // Decoding first makes the count below one of characters, not bytes, and lets a multi-byte space
  // be trimmed as a unit.
  const std::u32string chars = decode_utf8(text);
  size_t begin = 0;
  size_t end = chars.size();
  while (begin < end && is_unicode_space(chars[begin])) ++begin;
  while (end > begin && is_unicode_space(chars[end - 1])) --end;
  // The '#' characters go only after the trim: "# ff0000" stays refused.
  while (begin < end && chars[begin] == U'#') ++begin;
  // Short forms are refused: "#fff" leaves three.
  if (end - begin != 6) return fail("INVALID_COLOR");
  Rgb out{};
  for (size_t i = 0; i < 3; ++i) {
    const int hi = color_hex_digit(chars[begin + 2 * i]);
    const int lo = color_hex_digit(chars[begin + 2 * i + 1]);
    if (hi < 0 || lo < 0) return fail("INVALID_COLOR");
    out[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  return out;
}

std::optional<Rgb> hex_to_rgb(std::string_view text) {
  auto rgb = parse_color(text);
  if (!rgb) return std::nullopt;
  return *rgb;
}

std::optional<std::string> color_to_hex(std::span<const float> c) {
  Rgb rgb{};
  switch (c.size()) {
    case 1: rgb = {c[0], c[0], c[0]}; break;
    case 3: rgb = {c[0], c[1], c[2]}; break;
    // Black darkens each channel: (0, 1, 1, 0.5) gives (0.5, 0, 0), written "#800000".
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

// An Rgb has exactly three components, so color_to_hex takes its RGB case and the fallback is not
// reached.
std::string annotation_color_hex(const Rgb& rgb) { return color_to_hex(rgb).value_or("#000000"); }

}  // namespace qv
