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
#include <optional>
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

// A glyph and the text it stands for (empty: none known). A piece is drawn
// for no text of its own (see ShapedRun).
struct GlyphText {
  uint16_t glyph = 0;
  std::u32string text;
  bool piece = false;
};

// One glyph as it is drawn: where (font units from the run's start, along
// and above the baseline), at what width (1 its own), and how.
struct DrawnGlyph {
  uint16_t glyph = 0;
  float x = 0;
  float y = 0;
  float width = 1;
  bool piece = false;      // drawn for its ink alone: it reads as no text
  bool invisible = false;  // drawn for its text alone: no ink
};

// A piece of a line in one font, one direction and one script.
//
// Its glyphs are drawn from left to right, each cluster of characters at
// once, so that readers that take text by where it stands (poppler, and
// PDFium: our own text, search and listing) read it as typed; readers that
// take glyphs in the order drawn (mupdf 1.21) read left-to-right runs as
// typed and right-to-left runs reversed. Right-to-left runs are not drawn
// in the order typed for them: PDFium would turn each such text
// operation's letters around, and /ActualText in the order typed is turned
// around by poppler and PDFium and ignored by mupdf 1.21. Only one text
// operation per letter reads as typed in all three, and it would list each
// letter as an object of its own.
//
// A cluster whose glyphs are the characters' own, one for one, is drawn as
// it is. Any other (a ligature, a conjunct, a vowel drawn before its
// consonant or in two parts) is drawn as pieces that read as nothing, with
// its characters laid over it as invisible glyphs in the order typed,
// spread over the cluster's width.
struct ShapedRun {
  SharedFont font;
  std::vector<ShapedGlyph> glyphs;  // left to right as shaped (for widths)
  std::vector<DrawnGlyph> drawn;    // in the order drawn
  std::string text;                 // UTF-8, logical order
  bool right_to_left = false;
  // Left to right with a cluster drawn as pieces: the run also carries its
  // text as /ActualText, which readers that honour it take instead.
  // (Right to left, some of them reverse marked text.)
  bool actual_text = false;
  std::vector<GlyphText> glyph_texts;  // the text of each glyph that is no character's own, and the pieces
};

// Whether the text holds characters that need bidirectional ordering or
// shaping: right-to-left letters, or scripts whose glyphs combine or reorder.
bool text_needs_shaping(std::string_view text);

// Whether a paragraph reads from right to left: its first strong character
// (a letter with a direction) is right-to-left. Without one, left to right.
bool paragraph_right_to_left(std::string_view text);

// The line (no line ends, controls already dropped), split over fonts in
// logical order, as shaped runs in visual order from left to right.
std::vector<ShapedRun> shape_font_runs(std::span<const FontRun> runs);

// The advance width of the shaped runs at the size.
float shaped_runs_width(std::span<const ShapedRun> runs, float size);

// The text-showing operators of one run at the size, for a font embedded by
// embed_type0_font (widths from the face's horizontal metrics): "[<...> n
// ...] TJ", with "Ts" around glyphs that sit above or below the baseline,
// "Tz" and "Tr" around invisible ones. The text position ends after the run.
std::string shaped_run_operators(const ShapedRun& run, float size);

// The run as it is written between BT and ET, after its font is set: its
// operators, inside its /ActualText span when it carries one. The span
// stays inside the text object, where the glyphs it covers are placed:
// readers that place the span's text where it closes (poppler) would
// otherwise place it by the state after ET and a "Q", with no font and
// another matrix, at the page's corner and with no size.
std::string shaped_run_text(const ShapedRun& run, float size);

// The code a piece of the glyph is shown with in a font embedded with pieces
// (embed_type0_font): beyond the face's glyphs, mapped back to the glyph;
// nothing when the face has too many glyphs for that.
std::optional<uint16_t> piece_code(const LoadedFont& font, uint16_t glyph);

// "/Span <</ActualText <FEFF...>>> BDC": the text in UTF-16BE with its mark.
std::string actual_text_open(std::string_view text);

// The glyphs beyond the characters' own that shaping can reach from them in
// the face, with the texts seen for them in the shaped runs (runs of other
// fonts are ignored), ascending by glyph; then the glyphs those runs draw
// as pieces (marked so, without text), ascending.
std::vector<GlyphText> shaping_extra_glyphs(const SharedFont& font, std::span<const char32_t> chars,
                                            std::span<const ShapedRun> seen);

}  // namespace qv
