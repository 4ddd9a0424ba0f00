#pragma once
// Which page of b corresponds to which page of a: every page is split into
// words, reduced to a sorted list of word hashes, and the two page sequences
// are aligned by a banded edit-distance table whose steps pair two pages or
// leave one page of either side unpaired. The alignment keeps page order.
// Pages are weighed by the words few pages hold, and two pages with nothing
// of that kind in common are never paired: a page put in the place of
// another shows as one deleted and one added, not as every word changed.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/compare/records.h"
#include "base/error.h"
#include "base/area.h"

namespace qv {

struct EngineContext;
struct PageText;

// One word of a page.
struct PageToken {
  std::string text;  // UTF-8, at least one character, no separator
  uint64_t hash = 0;
  Area rect;  // union of its characters' boxes, view coordinates at scale 1
};

// The cost of leaving a page unpaired; pairing costs 1 - similarity.
inline constexpr float kUnpairedPageCost = 0.75f;
// A word on more than this share of the pages of both documents (and on
// more than two) does not count towards the likeness of two pages.
inline constexpr double kCommonWordShare = 0.25;
// Below this likeness of their distinctive words two pages never pair.
inline constexpr float kUnrelatedPageSimilarity = 0.1f;
// Cells further than this (plus the page-count difference) from the
// diagonal are not computed.
inline constexpr float kAlignmentBand = 40.0f;

// SipHash-1-3 (zero keys) of the word's UTF-8 bytes followed by 0xFF.
uint64_t token_hash(std::string_view text);

// Word separators: White_Space, and the code points 0xFFFE and 0x0002.
bool is_token_separator(uint32_t c);

// The words of a page's text, in character order; a word never spans two lines.
std::vector<PageToken> tokenize_page_text(const PageText& text);

// Engine job: the words of one page. "DOCUMENT_NOT_FOUND",
// "PAGE_OUT_OF_RANGE", "PDFIUM_ERROR".
Result<std::vector<PageToken>> tokenize_page(EngineContext& ctx, uint32_t doc, uint32_t page);

// The page's word hashes, sorted ascending, duplicates kept.
std::vector<uint64_t> page_hash_list(std::span<const PageToken> tokens);

// The size of the multiset intersection over the size of the union: 1 for
// two empty pages, 0 when exactly one is empty.
float page_similarity(std::span<const uint64_t> a, std::span<const uint64_t> b);

// The pairs in document order; every page of either side occurs exactly once.
std::vector<PagePair> align_pages(const std::vector<std::vector<uint64_t>>& a,
                                  const std::vector<std::vector<uint64_t>>& b);

}  // namespace qv
