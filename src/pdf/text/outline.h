#pragma once
// A document's outline (bookmarks) as a tree. Reading is bounded, so that a
// malformed outline whose entries point back at each other still ends:
// 20,000 entries in the whole tree, children read down to depth 32.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "pdf/pdfium/types.h"

namespace qv {

struct EngineContext;

inline constexpr uint32_t kOutlineEntryBudget = 20'000;
inline constexpr uint32_t kOutlineMaxDepth = 32;

// A place on a page as a destination names it, in the page's user space:
// its left edge, its top edge, either or neither (a destination that shows
// the whole page names none).
struct DestPlace {
  std::optional<float> left;
  std::optional<float> top;
};

struct OutlineNode {
  std::string title;            // trimmed; empty when missing or not valid UTF-16
  std::optional<uint32_t> page;  // the page it leads to, when that can be told
  DestPlace place;               // where on that page
  // The place in the page's view space, once mapped (pdf/info/outline_places.h);
  // written as "at".
  std::optional<std::array<float, 2>> at;
  std::vector<OutlineNode> children;
};

// The place a destination names on its page.
DestPlace dest_place(FPDF_DEST dest);

// "DOCUMENT_NOT_FOUND" only.
Result<std::vector<OutlineNode>> read_outline(EngineContext& ctx, uint32_t doc);

// One level from its first entry; `budget` is shared by the whole tree.
std::vector<OutlineNode> read_outline_level(FPDF_BOOKMARK first, FPDF_DOCUMENT document, uint32_t depth,
                                            uint32_t& budget);

Json write_outline_json(const std::vector<OutlineNode>& nodes);

}  // namespace qv
