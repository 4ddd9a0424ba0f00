#pragma once
// The word difference of two aligned pages: a shortest edit script by
// Myers' O(ND) algorithm over the word hashes (at most 4000 edits; a pair
// that needs more counts as wholly replaced), then one change for every run
// of removed and inserted words between two unchanged words.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pdf/compare/alignment.h"
#include "pdf/compare/records.h"

namespace qv {

inline constexpr int64_t kMaxDiffEdits = 4000;

struct EditOp {
  enum class Kind : uint8_t { equal, remove, insert };
  Kind kind = Kind::equal;
  size_t x = 0;  // index into A (equal, remove)
  size_t y = 0;  // index into B (equal, insert)
  bool operator==(const EditOp&) const = default;
};

// The edit script in document order.
std::vector<EditOp> diff_tokens(std::span<const uint64_t> a, std::span<const uint64_t> b);

// The rectangles of the words' lines: a word whose box overlaps the last
// rectangle vertically by at least half the smaller height joins it.
std::vector<Area> merge_line_rects(const std::vector<const PageToken*>& words);
// The texts joined with single spaces.
std::string join_token_texts(const std::vector<const PageToken*>& words);

// Appends at most one change for the pending words (and empties both lists);
// the id is the counter plus one.
void flush_change(std::vector<const PageToken*>& pending_a, std::vector<const PageToken*>& pending_b, uint32_t page_a,
                  uint32_t page_b, uint32_t& counter, std::vector<Change>& changes);

// The changes of the pair (p, q), appended in page order.
void diff_page_pair(std::span<const PageToken> a, std::span<const PageToken> b, uint32_t page_a, uint32_t page_b,
                    uint32_t& counter, std::vector<Change>& changes);

}  // namespace qv
