/*
 * Converts text between UTF-8, UTF-16 and code points, and trims or shortens it. UTF-8 is decoded
 * through next_code_point, which takes an index and moves it past what it read, so a caller's loop
 * needs no step of its own. UTF-8 and UTF-16 are written by append_utf8 and append_utf16, on which
 * the whole-string and byte-order variants are built. UTF-16 in either form is read by
 * code_points_of_units, which sees its input through a function giving the i-th unit. No state is
 * kept between calls.
 */
#include "base/utf8.h"

namespace qv {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i` and moves past it. An invalid sequence gives
// U+FFFD and moves past its longest valid prefix (at least one byte), as the
// "maximal subpart" rule of Unicode asks.
char32_t next_code_point(std::string_view s, size_t& i) {
  // The index must be inside the text: callers test it against the size before each call.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length;
  char32_t c;
  // Bounds for the second byte only. E0 and F0 raise the lower one to shut out overlong forms, ED
  // lowers the upper one to shut out surrogates, and F4 lowers it to stay within 10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  size_t k = i + 1;
  // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC, the
  // euro sign.
  for (int n = 1; n < length; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(s[k]);
    if (b < low || b > high) {
      // The index stops on the offending byte, not after it, so that byte is decoded afresh: E2 82
      // 41 gives U+FFFD and then "A".
      i = k;
      return kReplacement;
    }
    // From the third byte on, the full continuation range holds again, whatever the lead byte was.
    low = 0x80;
    high = 0xBF;
    c = (c << 6) | (b & 0x3F);
  }
  i = k;
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // The start is remembered because U+FFFD alone is ambiguous: only the bytes it was read from
    // tell a real one from a failed decode.
    const size_t at = i;
    // A replacement character is valid when the text itself holds one.
    if (next_code_point(text, i) == kReplacement && text.substr(at, i - at) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // Each code point takes at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out.push_back(next_code_point(text, i));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // This comes before the size tests; otherwise a surrogate would be written as three bytes that
  // the decoder above rejects.
  if (!is_scalar_value(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // U+1F600 splits into 0, 0x1F, 0x18 and 0, giving F0 9F 98 80.
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first estimate: one invalid byte becomes the three bytes of U+FFFD, so the result can
  // be longer than the input.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) append_utf8(out, next_code_point(bytes, i));
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

void append_utf16(std::u16string& out, char32_t c) {
  if (!is_scalar_value(c)) c = kReplacement;
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
    return;
  }
  // The 20 bits left after the subtraction are split in half: U+1F600 leaves 0xF600, whose upper
  // ten bits 0x3D give D83D and lower ten bits 0x200 give DE00.
  const uint32_t v = static_cast<uint32_t>(c) - 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
}

std::u16string to_utf16(std::u32string_view text) {
  std::u16string out;
  for (char32_t c : text) append_utf16(out, c);
  return out;
}

void append_utf16be(std::string& out, char32_t c) {
  std::u16string units;
  append_utf16(units, c);
  // There are one or two units; a surrogate pair is written high unit first, and each unit high
  // byte first.
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  }
}

void append_utf16be_hex(std::string& out, char32_t c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::u16string units;
  append_utf16(units, c);
  for (char16_t u : units) {
    // Takes four bits at a time from the top, so leading zeros are kept: "A" becomes 0041.
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(u >> shift) & 0xF]);
  }
}

std::string utf16be_bytes(std::u32string_view text, bool byte_order_mark) {
  std::string out = byte_order_mark ? "\xFE\xFF" : "";
  out.reserve(out.size() + 2 * text.size());
  for (char32_t c : text) append_utf16be(out, c);
  return out;
}

namespace {

// The code points of `count` code units, `unit(i)` the i-th; an unpaired
// surrogate gives U+FFFD when `lossy`, else nothing at all.
template <typename Unit>
std::optional<std::u32string> code_points_of_units(size_t count, Unit unit, bool lossy) {
  std::u32string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const char32_t u = unit(i);
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    // The next unit is read only if there is one. The 0 used otherwise is no low surrogate, so a
    // high surrogate at the very end counts as unpaired.
    const char32_t low = high && i + 1 < count ? unit(i + 1) : 0;
    if (high && low >= 0xDC00 && low <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of the index then skips
      // the low half, which would otherwise be taken as unpaired.
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (!lossy) return std::nullopt;
      // Only this one unit is replaced; the unit after an unpaired high surrogate is looked at in
      // its own right on the next round.
      out.push_back(kReplacement);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::optional<std::u32string> decode_utf16_bytes(std::span<const uint8_t> bytes, bool big_endian, bool lossy) {
  auto unit = [&](size_t i) -> char32_t {
    const char32_t first = bytes[2 * i], second = bytes[2 * i + 1];
    return big_endian ? (first << 8) | second : first | (second << 8);
  };
  // Halving the size drops an odd last byte and keeps index 2 * i + 1 inside the span.
  return code_points_of_units(bytes.size() / 2, unit, lossy);
}

std::span<const uint8_t> byte_span(std::string_view bytes) {
  return std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

std::u32string from_utf16(std::u16string_view units) {
  // The result can be dereferenced without a test, since the lossy mode has no path that returns
  // nothing.
  return *code_points_of_units(units.size(), [&](size_t i) { return char32_t(units[i]); }, true);
}

std::optional<std::u32string> decode_utf16(std::span<const uint8_t> bytes, bool big_endian) {
  return decode_utf16_bytes(bytes, big_endian, false);
}

std::optional<std::u32string> decode_utf16(std::string_view bytes, bool big_endian) {
  return decode_utf16_bytes(byte_span(bytes), big_endian, false);
}

std::u32string decode_utf16_lossy(std::string_view bytes, bool big_endian) {
  return *decode_utf16_bytes(byte_span(bytes), big_endian, true);
}

bool is_unicode_space(char32_t c) {
  // No-break spaces (A0, 202F) are included, so trimming removes them too; the zero-width space
  // 200B is not.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void truncate_utf8(std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return;
  // The size test above keeps this index inside the text. With 61 E2 82 AC and a limit of 3, the
  // cut steps back over AC and 82 to the lead byte at 1, leaving "a".
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // a continuation byte
  text.resize(cut);
}

std::u32string_view trim_white_space_end(std::u32string_view text) {
  size_t end = text.size();
  while (end > 0 && is_unicode_space(text[end - 1])) --end;
  return text.substr(0, end);
}

std::u32string_view trim_white_space_start(std::u32string_view text) {
  size_t begin = 0;
  while (begin < text.size() && is_unicode_space(text[begin])) ++begin;
  return text.substr(begin);
}

std::u32string_view trim_white_space(std::u32string_view text) {
  return trim_white_space_start(trim_white_space_end(text));
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  for (size_t i = 0; i < text.size();) {
    if (!is_unicode_space(next_code_point(text, i))) break;
    // Moves on only after a whole white-space character, so the prefix removed ends on a character
    // boundary.
    begin = i;
  }
  text.remove_prefix(begin);
  while (!text.empty()) {
    // The last character starts at most three continuation bytes back.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t end = start;
    // The character must also reach exactly to the end: in 20 80 the scan back finds the space,
    // but the stray 80 after it is left over, so nothing is removed.
    if (!is_unicode_space(next_code_point(text, end)) || end != text.size()) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace qv
