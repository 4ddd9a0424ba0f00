#pragma once
// The reading structure the DOCX, Markdown and HTML exports rebuild from a
// page: styled characters grouped into lines, lines into paragraphs (marked
// centred or not), and the page's images placed between the paragraphs by
// their vertical position.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pdf/convert/layout/page_content.h"
#include "base/error.h"
#include "base/area.h"

namespace qv::convert {

struct TextRun {
  std::u32string text;              // never empty in a finished line
  std::optional<std::string> font;  // the cleaned family name (UTF-8)
  float size = 0;                   // a multiple of 0.5
  uint8_t bold = 0;
  uint8_t italic = 0;
  // The web or mail address the text links to: a link's area on the page
  // covers it. Links within the document are not kept (the text stays).
  std::optional<std::string> link;
  // Set smaller and raised above its line: a superscript such as the "2" of
  // "km2" or a footnote's mark, kept apart from the text beside it.
  uint8_t raised = 0;
};

// A stretch of a line between gaps wider than its text's size (the cells
// of a table row set on one line).
struct LinePiece {
  std::vector<TextRun> runs;
  Area box;
};

struct TextLine {
  std::vector<TextRun> runs;
  Area box;
  float size = 0;  // the most frequent rounded character size
  float bold = 0;  // the share of bold characters
  // The line ends in a word broken by a hyphen (PDFium's U+0002): joined to
  // the next line without a space, or shown as '-' where the paragraph ends.
  bool hyphen_end = false;
  std::vector<LinePiece> pieces;  // left to right, at least one
  // The line's characters run from right to left across the page (Arabic,
  // Hebrew): its paragraph is aligned on the right edge, not the left.
  bool rtl = false;
};

struct TextBlock {
  std::vector<TextRun> runs;
  Area box;
  uint64_t line_count = 0;
  float size = 0;
  uint8_t centred = 0;
  // The paragraph's first strong letter reads right to left: exported with
  // that base direction.
  uint8_t rtl = 0;
};

struct ImageBlock {
  std::vector<uint8_t> png;
  Area box;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Text set out in rows and columns: each row has a cell (possibly empty) for
// every column.
struct TableBlock {
  std::vector<std::vector<std::vector<TextRun>>> rows;
  std::vector<float> columns;  // the columns' widths on the page, points
  Area box;
};

using LayoutBlock = std::variant<TextBlock, ImageBlock, TableBlock>;

// Where the page's number stood: it is not body text, and the DOCX writer
// numbers the pages in a footer (or header) of its own instead.
struct PageNumberPlace {
  bool top = false;
  enum class Align { left, centre, right } align = Align::centre;
};

struct PageLayout {
  std::vector<LayoutBlock> blocks;  // reading order
  float width = 0;
  float height = 0;
  std::optional<PageNumberPlace> page_number;
};

// The family name of a raw font name: subset prefix, style suffixes and "MT"
// or "PS" endings removed, words split at lower-to-upper changes. None when
// nothing is left.
std::optional<std::string> clean_font_name(const std::string& raw);

// CJK symbols and punctuation, kana, the unified ideographs and their
// extension A and compatibility block, and the half- and full-width forms
// (Hangul excluded).
bool is_cjk(char32_t code);

// Whether the first strongly directed letter of a text reads right to left.
bool starts_right_to_left(std::u32string_view text);

// The texts of the runs joined.
std::u32string line_text(const std::vector<TextRun>& runs);

// The page's lines, in character order (exposed for tests).
std::vector<TextLine> layout_lines(const PageContent& content, const std::vector<std::optional<std::string>>& fonts);

// Takes out of `lines` those that form tables (rows of at least two cells
// whose columns line up, at least two rows, short cells) and answers the
// tables, top to bottom. A running head or foot (the first or last row of
// the page, in its margin, standing apart from the text) is no row of a
// table, nor is a formula (relations in most rows, or equation numbers for
// a last column).
std::vector<TableBlock> take_tables(std::vector<TextLine>& lines, float page_height);

// Takes the page's number out of `lines`: the top or the foot row of the
// page, within its margin, when it is a page number by itself ("7", "Page 3
// of 9"), or when it is a running head or foot standing apart from the text
// whose first or last piece is one ("12    Chapter 1. Spaces"); the rest of
// such a head stays text. One rule for every export: the number is no body
// text in any of them, and the DOCX export numbers its pages where it stood.
std::optional<PageNumberPlace> take_page_number(std::vector<TextLine>& lines, float width, float height);

// Whether a line's text is a page number as pages carry them: "7", "vii",
// "- 7 -", "Page 7", "7 of 20", "7/20".
bool is_page_number_text(std::u32string_view text);

// Whether a text holds a leader: the dots that lead a table of contents'
// entry to its page number (". . . ." or "....", four dots at least).
bool has_leader(std::u32string_view text);

// Whether a text is a table of contents' entry: a leader, then the page
// number at its end ("Introduction . . . . 7").
bool is_contents_entry(std::u32string_view text);

// Whether a character is a bullet that begins a list's item ("•", "▪", …).
bool is_bullet(char32_t c);

// Whether a word is a list item's marker: a bullet or a dash, or an item's
// number or letter with its stop or bracket ("3.", "b)", "(iv)").
bool is_list_marker(std::u32string_view word);

// Lays a page out. "ENCODE_FAILED" when an image cannot be encoded as PNG.
Result<PageLayout> layout_page(PageContent content);

}  // namespace qv::convert
