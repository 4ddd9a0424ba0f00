#pragma once
// The last links of the font chain every writer draws with: when no
// candidate of the family has a character, the fonts installed under the
// fonts root are asked, so that every script some installed font covers is
// drawn (Tamil, Bengali, Khmer, Myanmar, ... from the Noto fonts) and only
// what none covers is refused.
//
// The installed faces are indexed once per fonts root: each face with
// TrueType outlines and the characters its cmap maps. Only the face chosen
// for a character is loaded (through the font cache, whose embedding rules
// still apply).

#include <cstdint>
#include <string_view>

#include "pdf/fonts/font_cache.h"

namespace qv {

// The installed face that best draws the character for the family, or
// null when none can: of the faces that have it, the one that has most of
// the other characters of its script in `wanted` (the text the character
// comes from: a Tamil word goes to the Tamil face, not to one that has a
// few Tamil letters for another script's use), then faces in the family's
// style first (serif, mono, or neither for sans), regular weights and
// upright faces before others, then by path. Read from the environment's
// fonts root at each call; the index of a root is built on its first use
// and kept.
SharedFont fallback_font_for_char(FontFamily family, char32_t ch, std::u32string_view wanted = {});

}  // namespace qv
