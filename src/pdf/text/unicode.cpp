#include "pdf/text/unicode.h"

#include <unicode/uchar.h>

namespace qv {

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

char32_t lower_first(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Only U+0130 has a full lower-case mapping of more than one character
  // without conditions (i followed by a combining dot), and its first
  // character is its simple mapping; the conditional mappings (final sigma,
  // language rules) do not apply to a character taken alone. So the simple
  // mapping is the first character of the full one for every code point.
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  auto uc = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(uc);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void append_utf8(std::string& out, char32_t c) {
  if (!is_scalar_value(c)) c = 0xFFFD;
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
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::optional<std::u32string> decode_utf16le(const uint8_t* bytes, size_t length) {
  std::u32string out;
  size_t units = length / 2;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    char32_t u = char32_t(bytes[2 * i]) | (char32_t(bytes[2 * i + 1]) << 8);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units) return std::nullopt;
      char32_t low = char32_t(bytes[2 * i + 2]) | (char32_t(bytes[2 * i + 3]) << 8);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::u32string_view trim_white_space(std::u32string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_white_space(text[begin])) ++begin;
  while (end > begin && is_white_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

}  // namespace qv
