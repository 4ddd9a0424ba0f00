#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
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

void append_canonical_decomposition(std::u32string& out, char32_t c) {
  // Nothing below U+00C0 decomposes.
  if (c < 0xC0) {
    out.push_back(c);
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  // A full canonical decomposition is at most four characters long.
  UChar buffer[32];
  const int32_t length =
      U_SUCCESS(status) ? unorm2_getDecomposition(nfd, static_cast<UChar32>(c), buffer, 32, &status) : -1;
  if (U_FAILURE(status) || length < 0) {
    out.push_back(c);
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 cp;
    U16_NEXT(buffer, i, length, cp);
    out.push_back(static_cast<char32_t>(cp));
  }
}

uint8_t combining_class(char32_t c) {
  if (c < 0x300) return 0;
  return u_getCombiningClass(static_cast<UChar32>(c));
}

std::u32string canonical_composition(std::u32string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x10000) {
      wide.push_back(static_cast<char16_t>(c));
    } else if (c <= 0x10FFFF) {
      wide.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return std::u32string(text);
  // An excluded composite comes out as up to three characters.
  std::u16string composed(wide.size() * 3 + 8, u'\0');
  const int32_t length = unorm2_normalize(nfc, wide.data(), static_cast<int32_t>(wide.size()), composed.data(),
                                          static_cast<int32_t>(composed.size()), &status);
  if (U_FAILURE(status)) return std::u32string(text);
  std::u32string out;
  for (int32_t i = 0; i < length;) {
    UChar32 cp;
    U16_NEXT(composed.data(), i, length, cp);
    out.push_back(static_cast<char32_t>(cp));
  }
  return out;
}

bool composition_boundary_before(char32_t c) {
  if (c < 0x300) return true;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  return U_FAILURE(status) || unorm2_hasBoundaryBefore(nfc, static_cast<UChar32>(c));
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
