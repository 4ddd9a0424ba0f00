#pragma once
// Text in appearance streams that the program generates (form fields,
// free-text annotations): choosing and embedding the fonts for a text,
// measuring it, breaking it into lines, writing the text-showing operators,
// and storing the finished appearance as a Form XObject marked /QVAP.
//
// Calling order: prepare_text_fonts, extend_dictionary into the appearance's
// font resources, any number of measure_text_width / wrap_text_lines /
// write_text_runs calls with the same TextFonts, add_appearance_xobject.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/matrix.h"
#include "pdf/fonts/font_cache.h"
#include "pdf/model/object_model.h"

namespace qv {

// One embedded font of a text.
struct FontEntry {
  SharedFont font;
  std::string name;          // the resource name, "QVF" and its index
  model::ObjectId font_id;   // the Type0 font dictionary
};

// The fonts prepared for one text. Without the fallback: at least one entry,
// named QVF0, QVF1, ... in order of first use. With it: no entries and the
// single resource "Helv", the standard Helvetica font.
struct TextFonts {
  std::vector<FontEntry> fonts;
  std::vector<std::pair<std::string, model::Object>> resources;  // for /Resources /Font
  bool fallback = false;
};

// A piece of a text drawn with one font; no font for the Helvetica fallback.
struct TextRun {
  std::string text;
  const FontEntry* font = nullptr;  // points into the TextFonts
};

// What add_appearance_xobject stores.
struct AppearanceParts {
  std::vector<uint8_t> content;
  model::Dictionary font;
  model::Dictionary ext_gstate;
  model::Dictionary xobject;
};

// How the text will be drawn: line by line, or one grapheme cluster at a
// time (the cells of a comb field), each piece shaped alone.
enum class TextPieces : uint8_t { lines, clusters };

// Chooses sans system fonts for the text (controls dropped), embeds a subset
// of each for the characters it covers and the glyphs its pieces are shaped
// into, and answers them; the Helvetica fallback when the text is blank or no
// system font can draw all of it, or an embedding fails. Never fails.
TextFonts prepare_text_fonts(model::ObjectModel& document, std::string_view text,
                             TextPieces pieces = TextPieces::lines);

// Whether prepare_text_fonts draws the text as written: nothing when every
// character other than controls has a font of the chain, or, where the
// chain fails, the standard Helvetica fallback can show every one;
// otherwise "FONT_MISSING_GLYPHS" with "U+XXXX" of the first character that
// would be lost. A writer checks this before it draws, and refuses rather
// than draw a '?' or an empty box in place of a character.
Status check_text_drawable(std::string_view text);

// Sets each pair into the parts' font dictionary, cloning; a present name is
// replaced. (model::extend_dictionary does the same for any dictionary.)
void extend_dictionary(AppearanceParts& parts, const std::vector<std::pair<std::string, model::Object>>& pairs);

// The runs in which the text is drawn and measured.
std::vector<TextRun> split_text_runs(const TextFonts& fonts, std::string_view text);

// One text object ("BT" ... "ET", no final line feed) showing the text with
// its baseline starting at (x, y).
std::string write_text_runs(const TextFonts& fonts, std::string_view text, float x, float y, float size);

// The advance width of the text at the size.
float measure_text_width(const TextFonts& fonts, std::string_view text, float size);

// The text broken at line feeds and then greedily into lines no wider than
// the maximum width, ending lines only where ICU's line-break rules allow
// (line_break_positions: between words, after CJK characters, between
// dictionary words of Thai, Lao, Khmer and Myanmar). A word wider than a
// line at the start of a paragraph is cut between grapheme clusters, never
// inside one; after a break it moves whole to the next line.
std::vector<std::string> wrap_text_lines(const TextFonts& fonts, std::string_view text, float size, float max_width);

// The same lines, each with the direction of the paragraph it comes from,
// so that a writer aligns right-to-left paragraphs on the right.
struct WrappedLine {
  std::string text;
  bool right_to_left = false;
};
std::vector<WrappedLine> wrap_text_paragraphs(const TextFonts& fonts, std::string_view text, float size,
                                              float max_width);

// "<" + four upper-case hex digits of each character's glyph in the face
// ("0000" when it has none) + ">".
std::string glyph_hex_string(std::span<const uint8_t> font_bytes, uint32_t face_index, std::string_view text);
std::string glyph_hex_string(const LoadedFont& font, std::string_view text);

// The text as a literal string in WinAnsiEncoding: "(" ... ")", characters
// the encoding lacks written as '?'.
std::string winansi_literal_string(std::string_view text);

// Adds the appearance as a new Form XObject (/QVAP true) and answers its id.
model::ObjectId add_appearance_xobject(AppearanceParts parts, model::ObjectModel& document, float width, float height,
                                       const Matrix& matrix);

}  // namespace qv
