#pragma once
// New and recoloured PDFium text: colours from colour texts, drawing a text
// as new text objects in embedded subset system fonts, and the checks that
// decide whether an object's text can be changed in place.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/engine/document.h"
#include "base/error.h"
#include "pdf/fonts/font_cache.h"
#include "pdf/pdfium/error.h"
#include "pdf/text/page_geometry.h"

namespace qv {
namespace model {
struct ObjectModel;
}

// Red, green, blue and alpha as PDFium takes them.
struct PdfiumColor {
  unsigned int r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const PdfiumColor&, const PdfiumColor&) = default;
};

// The colour text's components rounded to bytes, alpha 255; "INVALID_COLOR".
Result<PdfiumColor> pdfium_color_from_text(std::string_view text);

// FPDFPageObj_SetFillColor; its failure as a binding error.
std::expected<void, pdfium::Error> set_object_fill_color(FPDF_PAGEOBJECT object, const PdfiumColor& color);

// Whether every character of the text that is not white space is in the set.
bool text_chars_in_set(std::string_view text, const std::set<char32_t>& chars);

// The object's text read back (through a fresh text page of the page) equals
// the text, both trimmed of white space; none without an object.
std::optional<bool> object_text_matches(FPDF_PAGE page, FPDF_PAGEOBJECT object, std::string_view text);

// Draws the text as one new text object per font run, each in an embedded
// subset of its font, filled with the colour, the first placed by the
// matrix (its baseline start at (e, f)) and each later one further along
// the baseline by the widths before it. With an insertion index the objects
// go to consecutive places from there (appended past the end), otherwise
// after every object. The page is loaded and its content regenerated per
// run. "FONT_UNAVAILABLE", "FONT_MISSING_GLYPHS", "FONT_INVALID", "PDFIUM_ERROR".
Status insert_text_objects(const Document& doc, uint32_t page, std::optional<uint32_t> insertion_index,
                           std::string_view text, FontFamily family, float font_size, const PdfiumColor& color,
                           const Matrix& matrix);

// Whether the text must be written as shaped glyphs rather than through
// PDFium's text objects, which take characters, not the positioned glyphs
// that shaping gives, and no character above U+FFFF: it needs bidirectional
// ordering or shaping, or holds characters beyond the Basic Multilingual Plane.
bool text_needs_glyph_runs(std::string_view text);

// Draws lines as shaped glyph runs through the object model: each line split
// over the family's fonts (font_runs_for_text), ordered and shaped, placed by
// its matrix (text space at `size`: baseline start at (e, f)), filled with
// the colour; blank lines draw nothing. Every face is embedded once as a
// Type 0 subset with the glyphs the lines draw. The same text drawn with the
// same family and size draws the same glyphs, whichever command draws it.
// "FONT_UNAVAILABLE", "FONT_MISSING_GLYPHS", "FONT_INVALID", model errors.
Status draw_shaped_text(model::ObjectModel& m, uint32_t page, FontFamily family, float size,
                        const PdfiumColor& color, const std::vector<std::string>& lines,
                        const std::vector<Matrix>& placements);

// The same lines drawn in the place of the page content's marked-content
// sequence `mark` (BMC or BDC ... EMC), which they replace, so that what the
// page draws after it still covers them: true where the sequence stands
// alone (outside text objects, every change of the graphics state before it
// undone, none left by it); false, with the page's content unchanged, where
// it does not, or the page holds no such sequence. The errors of
// draw_shaped_text.
Result<bool> draw_shaped_text_in_place(model::ObjectModel& m, uint32_t page, std::string_view mark,
                                       FontFamily family, float size, const PdfiumColor& color,
                                       const std::vector<std::string>& lines, const std::vector<Matrix>& placements);

}  // namespace qv
