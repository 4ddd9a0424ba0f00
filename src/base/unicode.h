#pragma once
// The Unicode rules that page text, search, fonts and the document texts share
// (lower-case mapping, letters and digits, scripts), from ICU, with ASCII
// answered without a library call. White_Space is the foundation's
// is_unicode_space (base/utf8.h).

#include <unicode/uscript.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace qv {

// Appends the full case folding of the character (ICU's default folding:
// "ß" becomes "ss", final and other sigmas all fold to "σ"), the form in
// which texts compare without regard to letter case.
void append_case_folded(std::u32string& out, char32_t c);
std::u32string case_folded(std::u32string_view text);
// Appends the canonical decomposition of the character (a composed letter
// as its base letter and combining marks, recursively), or the character.
void append_canonical_decomposition(std::u32string& out, char32_t c);
// The canonical combining class: 0 for a starter, else the mark's class.
uint8_t combining_class(char32_t c);

// The canonical composition (NFC) of the text.
std::u32string canonical_composition(std::u32string_view text);
// Whether composition never joins the character with what stands before
// it: texts split before such characters compose piece by piece alike.
bool composition_boundary_before(char32_t c);

// Alphabetic, or numeric (decimal digits, letter numbers and other numbers).
bool is_alphanumeric(char32_t c);

// The script of a character (USCRIPT_COMMON when ICU knows none), and
// whether a script is no particular one (common, inherited, unknown): such
// characters go with the script of the letters around them.
UScriptCode char_script(char32_t c);
bool script_neutral(UScriptCode script);

}  // namespace qv
