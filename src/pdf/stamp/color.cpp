#include "pdf/stamp/color.h"

#include "pdf/model/text.h"

namespace qv {

namespace {

int color_hex_digit(char32_t c) {
  if (c >= U'0' && c <= U'9') return int(c - U'0');
  if (c >= U'a' && c <= U'f') return int(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return int(c - U'A') + 10;
  return -1;
}

}  // namespace

Result<RgbColor> parse_color(std::string_view text) {
  std::u32string chars = model::decode_utf8(text);
  size_t start = 0, end = chars.size();
  while (start < end && model::is_unicode_space(chars[start])) ++start;
  while (end > start && model::is_unicode_space(chars[end - 1])) --end;
  while (start < end && chars[start] == U'#') ++start;
  // Six characters, each an ASCII digit, is six bytes.
  if (end - start != 6) return fail("INVALID_COLOR");
  float parts[3];
  for (int i = 0; i < 3; ++i) {
    int hi = color_hex_digit(chars[start + 2 * i]);
    int lo = color_hex_digit(chars[start + 2 * i + 1]);
    if (hi < 0 || lo < 0) return fail("INVALID_COLOR");
    parts[i] = float(hi * 16 + lo) / 255.0f;
  }
  return RgbColor{parts[0], parts[1], parts[2]};
}

std::string default_color() { return "#000000"; }

}  // namespace qv
