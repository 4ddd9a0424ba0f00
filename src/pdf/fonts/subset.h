#pragma once
// Reduced TrueType files that keep only the outlines a text needs. Glyph ids
// are kept: glyphs that are not needed stay in the file as empty glyphs, so
// text shown with the subset uses the same glyph ids as with the source.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sfnt_subset.h"  // sfnt_checksum, subset_tag

namespace qv {

// A standalone TrueType file (one face, also when the source is a
// collection) holding the outlines of the characters' glyphs and their
// composite components, glyph 0, a cmap of exactly those characters (format 4
// and format 12), and the source's metrics and hinting tables unchanged.
// `chars` is ascending without repeats. "FONT_INVALID" when the face cannot
// be read or lacks head, maxp, loca or glyf. Pure: the same input always
// gives the same bytes. `extra_glyphs` are kept too (the forms that shaping
// substitutes for the characters' own glyphs); ids beyond the face are ignored.
// A `postscript_name` given becomes the subset's own name (name ID 6), for
// loaders that name the embedded font after its program.
Result<std::vector<uint8_t>> subset_truetype_font(std::span<const uint8_t> font, uint32_t face_index,
                                                  std::span<const char32_t> chars,
                                                  std::span<const uint16_t> extra_glyphs = {},
                                                  std::string_view postscript_name = {});

// The name of the subset of a font that keeps `chars` (ascending): its
// subset tag, "+", and the font's PostScript name ("Font" when it has none).
std::string subset_font_name(std::span<const char32_t> chars, std::string_view postscript_name);

}  // namespace qv
