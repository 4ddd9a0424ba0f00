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
#include <vector>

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

// Where ICU's line-break rules let a line end (dictionary-based for Thai,
// Lao, Khmer and Myanmar, whose words have no spaces between them): the
// indexes at which a new line may begin, ascending, the last one the
// text's size. White space stays at the end of the piece before a break.
// Every writer that wraps text breaks only here.
std::vector<size_t> line_break_positions(std::u32string_view text);

// The text cut into extended grapheme clusters (a letter with its marks,
// a consonant stack, an emoji sequence): what a reader takes as one
// character, and what must never be split across lines or cells.
std::vector<std::u32string> grapheme_clusters(std::u32string_view text);

// The same clusters in the order they appear from left to right when the
// text is laid out as one paragraph (its direction from its first strong
// letter): right-to-left runs come reversed, cluster by cluster.
std::vector<std::u32string> grapheme_clusters_visual(std::u32string_view text);

}  // namespace qv
