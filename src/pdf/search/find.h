#pragma once
// Finding a query in one page's text: both are normalised (white-space runs
// folded to one space, letter case folded unless case matters) and every match is
// mapped back to the page's characters, its rectangles and its context.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "base/area.h"
#include "pdf/text/page_text.h"

namespace qv {

struct SearchHit {
  uint32_t page = 0;
  uint32_t index = 0;  // position in its page's hit list
  std::vector<Area> rects;
  std::string before;
  std::string matched;
  std::string after;
  // The page characters the hit spans, first to last (not written out).
  size_t first_char = 0;
  size_t last_char = 0;
};

// Characters of context on each side of a hit.
inline constexpr size_t kSearchContextChars = 32;

struct NormalizedText {
  std::u32string text;
  std::vector<size_t> source;  // for each character, the index it came from
};

// PDFium's mark of a hyphen that breaks a word at a line end, and the soft
// hyphen: both stand where a word continues on the next line.
inline constexpr char32_t kLineEndHyphen = 0x0002;
inline constexpr char32_t kSoftHyphen = 0x00AD;
bool is_line_end_hyphen(char32_t c);

// Leading white space dropped, every white-space run one space, line-end
// hyphens dropped with the white space after them, and, unless
// match_case, each character replaced by its full case folding.
NormalizedText normalize_search_text(std::u32string_view chars, bool match_case);

// The text in canonical decomposition (NFD: composed letters as base
// letters and combining marks, the marks in canonical order), each character
// still mapped to the one it came from: text written composed and text
// written decomposed compare alike.
NormalizedText decompose_search_text(const NormalizedText& text);

// Letters and digits of every script, and the underscore.
bool is_word_char(char32_t c);

// UTF-8 of the characters with each white-space character as one space.
std::string context_text(std::u32string_view chars);

std::vector<SearchHit> find_in_page_text(const PageText& text, uint32_t page, std::string_view query, bool match_case,
                                         bool whole_word);

// {"page", "index", "rects", "before", "matched", "after"}
Json search_hit_to_json(const SearchHit& hit);

}  // namespace qv
