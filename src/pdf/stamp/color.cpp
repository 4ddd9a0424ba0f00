/*
 * Turns a colour text into three fractions, trimming it, dropping leading '#' characters and
 * reading three pairs of hexadecimal digits.
 */
#include "pdf/stamp/color.h"

#include "pdf/model/text.h"

namespace qv {

namespace {

int color_hex_digit(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
  return -1;
}

}  // namespace

Result<RgbColor> parse_color(std::string_view text) {
  // Decoded first so that the trim sees Unicode spaces and the length below counts characters, not
  // bytes.
  const std::u32string chars = model::decode_utf8(text);
  size_t begin = 0;
  size_t end = chars.size();
  while (begin < end && model::is_unicode_space(chars[begin])) ++begin;
  while (end > begin && model::is_unicode_space(chars[end - 1])) --end;
  // The '#' characters go only after the trim: "# ff0000" stays refused.
  while (begin < end && chars[begin] == U'#') ++begin;
  // Also keeps the indexing below in range; the short form "#fff" leaves three characters and is
  // refused.
  if (end - begin != 6) return fail("INVALID_COLOR");
  RgbColor out{};
  for (size_t i = 0; i < 3; ++i) {
    const int hi = color_hex_digit(chars[begin + 2 * i]);
    const int lo = color_hex_digit(chars[begin + 2 * i + 1]);
    if (hi < 0 || lo < 0) return fail("INVALID_COLOR");
    // "ff8000" gives 1.0, about 0.502 and 0.
    out[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  return out;
}

}  // namespace qv
