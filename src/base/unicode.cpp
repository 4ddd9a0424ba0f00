#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace qv {

void append_case_folded(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back((c >= 'A' && c <= 'Z') ? c + 32 : c);
    return;
  }
  UChar in[2];
  int32_t in_length = 0;
  UBool error = false;
  U16_APPEND(in, in_length, 2, static_cast<UChar32>(c), error);
  if (error) {
    out.push_back(c);
    return;
  }
  // Full folding expands a character to at most three.
  UChar folded[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strFoldCase(folded, 8, in, in_length, U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) {
    out.push_back(c);
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 cp;
    U16_NEXT(folded, i, length, cp);
    out.push_back(static_cast<char32_t>(cp));
  }
}

std::u32string case_folded(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) append_case_folded(out, c);
  return out;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  auto uc = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(uc);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}



UScriptCode char_script(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
  return U_SUCCESS(status) ? script : USCRIPT_COMMON;
}

bool script_neutral(UScriptCode script) {
  return script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_UNKNOWN;
}

}  // namespace qv
