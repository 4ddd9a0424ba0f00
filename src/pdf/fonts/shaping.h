#pragma once
// Lines of right-to-left and complex-script text (Arabic, Hebrew, the Indic
// scripts, Thai, ...) laid out as a reader expects them: the bidirectional
// algorithm orders the runs visually, HarfBuzz picks each run's glyphs
// (joining forms, ligatures, reordered vowels, stacked marks) with their
// advances and offsets. Text drawn this way shows glyph ids with TJ, the
// fonts embed the glyphs shaping can produce, and runs whose glyphs do not
// read back one to one in logical order carry their logical text as
// /ActualText so that text extraction finds what the user typed.
//
// Text without such characters never comes here: it keeps the plain
// character-by-character drawing.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/fonts/font_cache.h"

namespace qv {

// One glyph as shaping placed it, in font units.
struct ShapedGlyph {
  uint16_t glyph = 0;
  int32_t advance = 0;
  int32_t x_offset = 0;
  int32_t y_offset = 0;
};

// A glyph and the text it stands for (empty: none known); in a right-to-left
// run the characters of a glyph that stands for several are in visual order,
// as the glyphs are.
struct GlyphText {
  uint16_t glyph = 0;
  std::u32string text;
};

// A piece of a line in one font, one direction and one script.
struct ShapedRun {
  SharedFont font;
  std::vector<ShapedGlyph> glyphs;  // left to right as drawn
  std::string text;                 // UTF-8, logical order
  bool actual_text = false;         // glyphs alone do not read back as the text
  std::vector<GlyphText> glyph_texts;  // the cluster's text, for the glyph that starts each cluster
};

// Whether the text holds characters that need bidirectional ordering or
// shaping: right-to-left letters, or scripts whose glyphs combine or reorder.
bool text_needs_shaping(std::string_view text);

// The line (no line ends, controls already dropped), split over fonts in
// logical order, as shaped runs in visual order from left to right.
std::vector<ShapedRun> shape_font_runs(std::span<const FontRun> runs);

// The advance width of the shaped runs at the size.
float shaped_runs_width(std::span<const ShapedRun> runs, float size);

// The text-showing operators of one run at the size, for a font embedded by
// embed_type0_font (widths from the face's horizontal metrics): "[<...> n
// ...] TJ", with "Ts" around glyphs that sit above or below the baseline.
std::string shaped_run_operators(const ShapedRun& run, float size);

// "/Span <</ActualText <FEFF...>>> BDC": the text in UTF-16BE with its mark.
std::string actual_text_open(std::string_view text);

// The glyphs beyond the characters' own that shaping can reach from them in
// the face, with the texts seen for them in the shaped runs (runs of other
// fonts are ignored), ascending by glyph.
std::vector<GlyphText> shaping_extra_glyphs(const SharedFont& font, std::span<const char32_t> chars,
                                            std::span<const ShapedRun> seen);

}  // namespace qv
