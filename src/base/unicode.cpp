#include "base/unicode.h"

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>

namespace qv {

namespace {

// Appends the characters of ICU's UTF-16 output, `length` units long.
void append_code_points(std::u32string& out, const UChar* units, int32_t length) {
  const auto* start = reinterpret_cast<const char16_t*>(units);
  out += from_utf16(std::u16string_view(start, static_cast<size_t>(std::max(length, 0))));
}

// The text in UTF-16, as ICU takes it, and for each code unit the index of
// its character in the UTF-32 text (one past the end maps to the size).
struct Utf16Text {
  std::u16string units;
  std::vector<size_t> char_of;
};

Utf16Text utf16_of(std::u32string_view text) {
  Utf16Text out;
  out.units.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    append_utf16(out.units, text[i]);
    out.char_of.resize(out.units.size(), i);
  }
  out.char_of.push_back(text.size());
  return out;
}

struct BreakCloser {
  void operator()(UBreakIterator* it) const { ubrk_close(it); }
};

// The boundaries (character indexes, 0 and the size included) that a
// break iterator of the kind finds; only 0 and the size when ICU fails.
std::vector<size_t> break_boundaries(UBreakIteratorType kind, std::u32string_view text) {
  std::vector<size_t> out{0};
  if (text.empty()) return out;
  const Utf16Text u = utf16_of(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, BreakCloser> it(
      ubrk_open(kind, "", reinterpret_cast<const UChar*>(u.units.data()), static_cast<int32_t>(u.units.size()),
                &status));
  if (U_SUCCESS(status) && it) {
    for (int32_t b = ubrk_next(it.get()); b != UBRK_DONE; b = ubrk_next(it.get())) {
      const size_t at = u.char_of[static_cast<size_t>(b)];
      if (at > out.back()) out.push_back(at);
    }
  }
  if (out.back() != text.size()) out.push_back(text.size());
  return out;
}

// Invisible stackers: the consonant after one is written below or joined
// to the one before it, as one cluster. The installed ICU's rules join only after
// the Indic viramas; Khmer's coeng, Myanmar's virama and Tai Tham's sakot
// would leave the subscript consonant a cluster of its own.
bool joins_next_consonant(char32_t c) { return c == 0x17D2 || c == 0x1039 || c == 0x1A60; }

}  // namespace

void append_case_folded(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back((c >= 'A' && c <= 'Z') ? c + 32 : c);
    return;
  }
  if (!is_scalar_value(c)) {
    out.push_back(c);
    return;
  }
  std::u16string in;
  append_utf16(in, c);
  // Full folding expands a character to at most three.
  UChar folded[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      u_strFoldCase(folded, 8, in.data(), static_cast<int32_t>(in.size()), U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) {
    out.push_back(c);
    return;
  }
  append_code_points(out, folded, length);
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
  append_code_points(out, buffer, length);
}

uint8_t combining_class(char32_t c) {
  if (c < 0x300) return 0;
  return u_getCombiningClass(static_cast<UChar32>(c));
}

std::u32string canonical_composition(std::u32string_view text) {
  const std::u16string wide = to_utf16(text);
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return std::u32string(text);
  // An excluded composite comes out as up to three characters.
  std::u16string composed(wide.size() * 3 + 8, u'\0');
  const int32_t length = unorm2_normalize(nfc, wide.data(), static_cast<int32_t>(wide.size()), composed.data(),
                                          static_cast<int32_t>(composed.size()), &status);
  if (U_FAILURE(status)) return std::u32string(text);
  std::u32string out;
  append_code_points(out, composed.data(), length);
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

std::vector<size_t> line_break_positions(std::u32string_view text) {
  std::vector<size_t> out = break_boundaries(UBRK_LINE, text);
  out.erase(out.begin());
  return out;
}

std::vector<std::u32string> grapheme_clusters(std::u32string_view text) {
  std::vector<size_t> bounds = break_boundaries(UBRK_CHARACTER, text);
  // A mark never starts a cluster of its own after a letter: a few spacing
  // vowel signs (Myanmar's aa among them) are left out of the standard's
  // clusters, but drawn alone they show on a dotted circle.
  std::erase_if(bounds, [&](size_t b) {
    if (b == 0 || b >= text.size()) return false;
    const auto c = static_cast<UChar32>(text[b]);
    const bool mark = (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
    return mark || (joins_next_consonant(text[b - 1]) && u_hasBinaryProperty(c, UCHAR_ALPHABETIC));
  });
  std::vector<std::u32string> out;
  for (size_t i = 1; i < bounds.size(); ++i) out.emplace_back(text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]));
  return out;
}

std::vector<std::u32string> grapheme_clusters_visual(std::u32string_view text) {
  std::vector<std::u32string> clusters = grapheme_clusters(text);
  if (clusters.size() < 2) return clusters;
  const Utf16Text u = utf16_of(text);
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_open();
  if (bidi == nullptr) return clusters;
  ubidi_setPara(bidi, reinterpret_cast<const UChar*>(u.units.data()), static_cast<int32_t>(u.units.size()),
                UBIDI_DEFAULT_LTR, nullptr, &status);
  // Each cluster goes where its first code unit goes; a cluster never
  // straddles two directional runs in a way that changes the order of
  // clusters, since its marks take the level of their base.
  std::vector<std::pair<int32_t, size_t>> order;
  size_t unit = 0;
  for (size_t k = 0; k < clusters.size() && U_SUCCESS(status); ++k) {
    const int32_t visual = ubidi_getVisualIndex(bidi, static_cast<int32_t>(unit), &status);
    order.emplace_back(visual, k);
    for (char32_t c : clusters[k]) unit += c > 0xFFFF && c <= 0x10FFFF ? 2 : 1;
  }
  ubidi_close(bidi);
  if (U_FAILURE(status)) return clusters;
  std::sort(order.begin(), order.end());
  std::vector<std::u32string> out;
  out.reserve(clusters.size());
  for (const auto& entry : order) out.push_back(std::move(clusters[entry.second]));
  return out;
}

}  // namespace qv
