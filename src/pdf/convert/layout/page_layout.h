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
};

struct TextLine {
  std::vector<TextRun> runs;
  Area box;
  float size = 0;  // the most frequent rounded character size
  float bold = 0;  // the share of bold characters
  // The line ends in a word broken by a hyphen (PDFium's U+0002): joined to
  // the next line without a space, or shown as '-' where the paragraph ends.
  bool hyphen_end = false;
};

struct TextBlock {
  std::vector<TextRun> runs;
  Area box;
  uint64_t line_count = 0;
  float size = 0;
  uint8_t centred = 0;
};

struct ImageBlock {
  std::vector<uint8_t> png;
  Area box;
  uint32_t width = 0;
  uint32_t height = 0;
};

using LayoutBlock = std::variant<TextBlock, ImageBlock>;

struct PageLayout {
  std::vector<LayoutBlock> blocks;  // reading order
  float width = 0;
  float height = 0;
};

// The family name of a raw font name: subset prefix, style suffixes and "MT"
// or "PS" endings removed, words split at lower-to-upper changes. None when
// nothing is left.
std::optional<std::string> clean_font_name(const std::string& raw);

// CJK symbols and punctuation, kana, the unified ideographs and their
// extension A and compatibility block, and the half- and full-width forms
// (Hangul excluded).
bool is_cjk(char32_t code);

// The texts of the runs joined.
std::u32string line_text(const std::vector<TextRun>& runs);

// The page's lines, in character order (exposed for tests).
std::vector<TextLine> layout_lines(const PageContent& content, const std::vector<std::optional<std::string>>& fonts);

// Lays a page out. "ENCODE_FAILED" when an image cannot be encoded as PNG.
Result<PageLayout> layout_page(PageContent content);

}  // namespace qv::convert
