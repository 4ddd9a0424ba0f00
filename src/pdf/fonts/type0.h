#pragma once
// Subset system fonts embedded as composite fonts: a Type0 font with the
// Identity-H encoding over a CIDFontType2 descendant whose CIDs are the
// TrueType glyph ids, with its descriptor, the subset file and a ToUnicode
// map so the text can be extracted again. Content streams then show text as
// two-byte glyph ids. Also the standard Helvetica fallback.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/error.h"
#include "pdf/fonts/font_cache.h"
#include "pdf/fonts/shaping.h"
#include "pdf/model/object_model.h"

namespace qv {

// A font-unit value in PDF glyph space (1000 per em), rounded half away from
// zero; NaN gives 0 and values beyond the integer range saturate.
int64_t scale_font_units(float value, float units_per_em);

// The glyph of the character and its advance scaled; nothing without a glyph.
std::optional<std::pair<uint16_t, int64_t>> glyph_width_entry(const LoadedFont& font, float units_per_em, char32_t ch);
// The glyph of the character with the character; nothing without a glyph.
std::optional<std::pair<uint16_t, char32_t>> tounicode_entry(const LoadedFont& font, char32_t ch);

// The ToUnicode CMap text for the characters (ascending) that have glyphs,
// and for the extra glyphs (ascending, none of them a character's own) with a
// text.
std::string tounicode_cmap_text(const LoadedFont& font, std::span<const char32_t> chars,
                                std::span<const GlyphText> extra = {});

// Adds the subset file, the descriptor, the CIDFont, the ToUnicode stream and
// the Type0 font (five new objects, in that order) and answers the Type0
// font's id. `chars` is ascending without repeats. "FONT_INVALID" from the
// subsetter, in which case nothing is added. The extra glyphs (from
// shaping_extra_glyphs) are kept in the subset with their widths and, where
// they have a text, their ToUnicode entries.
Result<model::ObjectId> embed_type0_font(model::ObjectModel& document, const LoadedFont& font,
                                         std::span<const char32_t> chars, std::span<const GlyphText> extra = {});

// The fallback font: the resource name "Helv" and the direct dictionary of
// the standard Helvetica font with WinAnsiEncoding. Nothing is embedded.
std::pair<std::string, model::Object> helvetica_fallback();

}  // namespace qv
