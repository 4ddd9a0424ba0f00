#pragma once
// What the DOCX, Markdown and HTML writers share: heading levels from
// paragraph sizes against the body size, escaping for XML and HTML, and the
// body size of a whole export.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/convert/layout/page_layout.h"

namespace qv::convert {

// 1, 2 or 3 for a short block (1 to 200 characters, at most 3 lines) whose
// size is at least 1.75, 1.35 or 1.15 times the body size, and that is not
// an entry of a table of contents; none otherwise.
std::optional<int> heading_level(const TextBlock& block, float body);

// &, <, > and " as entities; tab, LF and CR kept; other characters below
// U+0020 and U+FFFE, U+FFFF dropped. The result is UTF-8.
std::string escape_markup(std::u32string_view text);
// The same for UTF-8 text (invalid sequences read as U+FFFD).
std::string escape_markup(std::string_view utf8);

// The size carrying the most non-white-space characters over every text run
// (a later size wins a tie); 11 when there is none or it is not above 0.
float body_text_size(const std::vector<PageLayout>& layouts);

// The characters of the runs' texts together.
size_t block_char_count(const TextBlock& block);

// A paragraph that is a list's item: it begins with a bullet or dash
// ("• Item", "- Item"), an item's number ("3. Item", "3) Item") or another
// marker ("(a) Item", "iv. Item") and has text after it; headings are not.
struct ListItem {
  enum class Kind { bullet, number, other } kind = Kind::bullet;
  uint32_t number = 0;  // the item's number, for Kind::number
  // The runs without the marker and the space after it.
  std::vector<TextRun> rest;
};
std::optional<ListItem> list_item_of(const TextBlock& block, float body);

}  // namespace qv::convert
