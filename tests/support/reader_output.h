#pragma once
// What readers that are not ours make of a saved file, page by page: the
// glyphs mupdf draws in drawing order (mutool trace), the characters and
// their boxes it extracts (mutool draw -F stext), the words and boxes
// poppler extracts (pdftotext -bbox), and the glyphs HarfBuzz's own hb-shape
// gives a text in a face. Each tool runs once per file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// A glyph mupdf draws: the name of its face (a subset's tag dropped; mupdf
// keeps the first 32 bytes of a font's name, tag included), its
// glyph id in the embedded font program, and the characters it stands for
// (further characters of a ligature or a cluster follow the glyph in the
// trace without a glyph of their own, and are added to it here).
struct TracedGlyph {
  std::string face;
  int glyph = 0;
  std::string chars;
};

// The glyphs filled or stroked on each page, in drawing order, by mutool
// trace; glyphs of invisible text (render mode 3) are left out.
std::vector<std::vector<TracedGlyph>> traced_page_glyphs(const std::filesystem::path& pdf);

// A box in the reader's page space (y grows downwards) with its text.
struct ReadBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string text;
};

// The characters mupdf extracts on each page (mutool draw -F stext), each
// with the box of its quad, in reading order.
std::vector<std::vector<ReadBox>> stext_page_chars(const std::filesystem::path& pdf);

// The box around every character of a page, those that read as spaces too
// (pieces of a cluster read so and are drawn all the same).
std::optional<ReadBox> area_of(const std::vector<ReadBox>& chars);

// The words poppler extracts on each page (pdftotext -bbox), with their boxes.
std::vector<std::vector<ReadBox>> pdftotext_page_words(const std::filesystem::path& pdf);

// A glyph hb-shape gives: its id, and whether it is a space's.
struct HbGlyph {
  int glyph = 0;
  bool space = false;
};

// The glyphs hb-shape gives each line of `lines` (shaped alone, in the
// direction its script has) in the face of the file, in visual order; empty
// when hb-shape fails.
std::vector<std::vector<HbGlyph>> hb_shaped_glyphs(const std::filesystem::path& font_file,
                                                   const std::vector<std::string>& lines);

// The PostScript name of the (first) face of a font file, by fc-query.
std::string face_postscript_name(const std::filesystem::path& font_file);

}  // namespace qv::test
