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


}  // namespace qv
