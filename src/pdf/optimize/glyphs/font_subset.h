#pragma once
// Cutting embedded TrueType programs down to the glyphs a document shows.
// Only composite fonts whose codes are glyph ids qualify (Type0, Identity-H,
// a CIDFontType2 descendant with an identity CIDToGIDMap): their program
// keeps every glyph id and the glyphs not shown are emptied, so nothing else
// in the document changes.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "pdf/model/object_model.h"

namespace qv {

// Subsets that save no more than this many bytes are not kept.
inline constexpr size_t kFontReplacementMargin = 64;

// The program with only glyph 0, the given glyph ids and the components of
// composite glyphs left; glyph ids and every other table unchanged, loca
// long, the tables the subset cannot keep valid dropped. None for anything
// that is not a complete TrueType program with glyf outlines.
std::optional<std::vector<uint8_t>> subset_glyphs(std::span<const uint8_t> font, const std::set<uint16_t>& codes);

// The ids that the dictionary's values reference.
void collect_reference_ids(const model::Dictionary& dict, std::set<model::ObjectId>& ids);

// Whether the font is one whose program subset_fonts may cut down: a
// qualifying Type0 font whose descendant's descriptor names a FontFile2
// object.
bool subset_candidate(const model::ObjectModel& document, const model::Dictionary& font);

// Replaces each qualifying font's program by its subset; answers how many
// programs were replaced. A program is left whole unless every font that
// uses it qualifies, is an object of its own, is not a font of the
// interactive form (fields may later show any character) and is not in
// `incomplete` (fonts whose uses were not all seen).
uint32_t subset_fonts(model::ObjectModel& document, const std::map<model::ObjectId, std::set<uint16_t>>& font_codes,
                      const std::set<model::ObjectId>& incomplete = {});

}  // namespace qv
