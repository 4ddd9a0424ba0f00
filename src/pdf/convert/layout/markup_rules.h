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

// A stretch of runs [begin, end) that link to one address, or to none.
struct LinkSpan {
  const std::string* link = nullptr;
  size_t begin = 0;
  size_t end = 0;
};
// Runs cut where their link changes: the white space at either end of a
// linked stretch is moved out of it into runs of no link (a link's text is
// its words, the spaces beside it stand outside), and the stretches of the
// result. A stretch that is only white space links nowhere.
struct LinkedRuns {
  std::vector<TextRun> runs;
  std::vector<LinkSpan> spans;
};
LinkedRuns link_spans(const std::vector<TextRun>& runs);

// The address a link is written with: a web ("http:", "https:") or mail
// ("mailto:") address only, with every byte that could end or change the
// link in Markdown, HTML or XML (white space, controls, quotes, angle
// brackets, parentheses, backslash, bytes beyond ASCII) percent-encoded.
// None for any other address ("javascript:", "file:", …).
std::optional<std::string> link_href(std::string_view uri);

}  // namespace qv::convert
